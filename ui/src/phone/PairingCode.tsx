// The invitation drawn as a QR code: a white square of (modules + 8) units with a four-module
// quiet zone and one black path of the dark modules; a short text in its place when the
// invitation is too long to encode.
import { useMemo } from "preact/hooks";
import { useTexts } from "../texts/context";
import { darkModulesPath, encodePairingCode, QUIET_ZONE } from "./qrCode";

export function PairingCode({ text }: { text: string }) {
  const { t } = useTexts();
  const matrix = useMemo(() => encodePairingCode(text), [text]);
  if (!matrix) return <p class="qr-failed">{t("pair.qrFailed")}</p>;
  const side = matrix.size + 2 * QUIET_ZONE;
  return (
    <svg
      class="qr-code"
      role="img"
      aria-label={t("pair.qrLabel")}
      viewBox={`0 0 ${side} ${side}`}
      shape-rendering="crispEdges"
      xmlns="http://www.w3.org/2000/svg"
    >
      <rect x="0" y="0" width={side} height={side} fill="#ffffff" />
      <path d={darkModulesPath(matrix)} fill="#000000" />
    </svg>
  );
}
