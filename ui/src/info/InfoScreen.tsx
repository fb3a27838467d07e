// The Info screen: the application's three promises, the Trash folder and the page's version.
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { PAGE_BUILD, PAGE_VERSION } from "./pageInfo";

type Props = {
  shell: boolean;
  // A failure to open the Trash is the frame's page error: it outlives this screen.
  onOpenTrashFailed: (failure: unknown) => void;
};

export function InfoScreen({ shell, onOpenTrashFailed }: Props) {
  const { t } = useTexts();
  const openTrash = () => invoke("open_trash").catch(onOpenTrashFailed);
  return (
    <>
      <section class="card" aria-labelledby="safety-heading">
        <h2 id="safety-heading">{t("info.title")}</h2>
        <ul class="promises">
          <li>{t("info.review")}</li>
          <li>{t("info.trash")}</li>
          <li>{t("info.undo")}</li>
        </ul>
        {shell && (
          <button type="button" class="button tonal" onClick={() => void openTrash()}>
            {t("history.openTrash")}
          </button>
        )}
      </section>
      <p class="muted">{t("info.version", { version: PAGE_VERSION, build: PAGE_BUILD })}</p>
    </>
  );
}
