import { useTexts } from "../texts/context";
import type { ScreenError } from "./screenError";

// One alert paragraph: the screen's own sentence as text, the back end's sentence as tooltip only.
export function ErrorLine({ error }: { error: ScreenError | null }) {
  const { t } = useTexts();
  if (!error) return null;
  return (
    <p class="error-line" role="alert" title={error.detail}>
      {t(error.message)}
    </p>
  );
}
