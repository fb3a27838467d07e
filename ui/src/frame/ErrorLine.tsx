import { useTexts } from "../texts/context";
import type { ScreenError } from "./screenError";

// One alert paragraph: the screen's own sentence as text, the back end's sentence as tooltip only,
// and the step the sentence names, when it names one.
export function ErrorLine({ error }: { error: ScreenError | null }) {
  const { t } = useTexts();
  if (!error) return null;
  return (
    <p class="error-line" role="alert" title={error.detail}>
      {t(error.message)}
      {error.action && (
        <>
          {" "}
          <button type="button" class="button tonal" onClick={error.action.run}>
            {t(error.action.label)}
          </button>
        </>
      )}
    </p>
  );
}
