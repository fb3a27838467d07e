// The new-folder dialog: checks the name in the page, sends it as typed, and shows the back end's
// refusal codes in the page's own words.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useModal } from "../frame/useModal";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import type { TextKey } from "../texts/table";
import { isAcceptableFolderName, MAX_FOLDER_NAME } from "./folderName";

type Props = {
  folderId: string;
  folderName: string;
  onCreated: (subfolders: string[], name: string) => void;
  onClose: () => void;
};

function failureText(failure: unknown): TextKey {
  if (failure === "invalid_name") return "photos.errNameInvalid";
  if (failure === "already_exists") return "photos.errNameExists";
  return "photos.errCreate";
}

export function NewFolderDialog({ folderId, folderName, onCreated, onClose }: Props) {
  const { t } = useTexts();
  const [name, setName] = useState("");
  const [error, setError] = useState<{ key: TextKey; detail?: string } | null>(null);
  const [running, setRunning] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const runningRef = useRef(false);
  const box = useModal(() => {
    if (!runningRef.current) onClose();
  });
  // Keys typed right after the dialog opens go into the field.
  useLayoutEffect(() => input.current?.focus(), []);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (runningRef.current) return;
    if (!isAcceptableFolderName(name)) {
      setError({ key: "photos.errNameInvalid" });
      return;
    }
    runningRef.current = true;
    setRunning(true);
    try {
      const subfolders = await invoke<string[]>("create_subfolder", { folderId, name });
      onCreated(subfolders, name.trim());
    } catch (failure) {
      setError(typeof failure === "string" ? { key: failureText(failure), detail: failure } : { key: failureText(failure) });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  };

  return (
    <div class="backdrop">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="new-folder-title" ref={box}>
        <form onSubmit={submit}>
          <h2 id="new-folder-title">{t("photos.newFolderTitle", { name: folderName })}</h2>
          <label class="field-label" for="new-folder-name">
            {t("photos.folderName")}
          </label>
          <input
            id="new-folder-name"
            class={error ? "field invalid" : "field"}
            ref={input}
            value={name}
            autocomplete="off"
            spellcheck={false}
            aria-invalid={error ? true : undefined}
            aria-describedby="new-folder-help"
            onInput={(event) => {
              // The field's own length limit counts UTF-16 units and would cut names of emoji short;
              // the limit is in characters (code points), as the check counts them.
              const field = event.target as HTMLInputElement;
              const characters = [...field.value];
              if (characters.length > MAX_FOLDER_NAME) field.value = characters.slice(0, MAX_FOLDER_NAME).join("");
              setName(field.value);
              setError(null);
            }}
          />
          {error ? (
            <p id="new-folder-help" class="field-error" role="alert" title={error.detail}>
              {t(error.key)}
            </p>
          ) : (
            <p id="new-folder-help" class="field-help">
              {t("photos.folderNameHint")}
            </p>
          )}
          <div class="dialog-actions">
            <button type="button" class="button text" disabled={running} onClick={onClose}>
              {t("common.cancel")}
            </button>
            <button type="submit" class="button primary" disabled={running}>
              {running ? t("common.working") : t("photos.create")}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
