// The pairing code as a QR symbol: the invitation's text in byte mode, error correction level M
// kept as it is (never raised to a stronger level that would also fit), the smallest version that
// holds it, and the mask of lowest penalty.
import qrcodegen from "nayuki-qr-code-generator";

const { QrCode, QrSegment } = qrcodegen;

// The dark modules of a symbol, row by row: `dark[y][x]`.
export type QrMatrix = { size: number; version: number; dark: boolean[][] };

// Encodes the text, or gives null when it is too long for the largest version.
export function encodePairingCode(text: string): QrMatrix | null {
  // The invitation text is ASCII, so its UTF-8 bytes are its characters one to one.
  const bytes = Array.from(new TextEncoder().encode(text));
  let code: InstanceType<typeof QrCode>;
  try {
    code = QrCode.encodeSegments([QrSegment.makeBytes(bytes)], QrCode.Ecc.MEDIUM, QrCode.MIN_VERSION, QrCode.MAX_VERSION, -1, false);
  } catch {
    return null;
  }
  const dark = Array.from({ length: code.size }, (_, y) => Array.from({ length: code.size }, (_, x) => code.getModule(x, y)));
  return { size: code.size, version: code.version, dark };
}

// Width of the quiet zone around the symbol, in modules.
export const QUIET_ZONE = 4;

// One SVG path of unit squares, one per dark module, moved past the quiet zone.
export function darkModulesPath(matrix: QrMatrix): string {
  const parts: string[] = [];
  matrix.dark.forEach((row, y) =>
    row.forEach((isDark, x) => {
      if (isDark) parts.push(`M${x + QUIET_ZONE},${y + QUIET_ZONE}h1v1h-1z`);
    }),
  );
  return parts.join("");
}
