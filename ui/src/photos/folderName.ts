// The page's own check of a new subfolder name, before anything is sent.
export const MAX_FOLDER_NAME = 100;

export function isAcceptableFolderName(typed: string): boolean {
  const name = typed.trim();
  if (name.length === 0) return false;
  if ([...name].length > MAX_FOLDER_NAME) return false;
  if (name.startsWith(".")) return false;
  for (const char of name) {
    const code = char.codePointAt(0)!;
    if (char === "/" || char === "\\" || code < 32 || code === 127) return false;
  }
  return true;
}
