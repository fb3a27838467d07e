// A folder of real media made for each run: JPEG and PNG photos and a short H.264 video from
// ffmpeg's test sources, and a file named like a photo that no decoder can read.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export type Scratch = {
  root: string;
  dataHome: string;
  photos: string;
  originals: Map<string, Buffer>;
  remove: () => void;
};

function ffmpeg(args: string[]): void {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });
}

// The photos, by name; "beach.jpg" and "city.jpg" are the ones a phone decides on.
export const PHOTO_NAMES = ["beach.jpg", "city.jpg", "forest.png"] as const;
export const VIDEO_NAME = "clip.mp4";
export const BROKEN_NAME = "broken.jpg";

export function makeScratch(prefix: string): Scratch {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const dataHome = join(root, "xdg");
  const photos = join(root, "Holiday photos");
  mkdirSync(dataHome);
  mkdirSync(photos);
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1", join(photos, "beach.jpg")]);
  ffmpeg(["-f", "lavfi", "-i", "smptebars=size=480x640", "-frames:v", "1", join(photos, "city.jpg")]);
  ffmpeg(["-f", "lavfi", "-i", "rgbtestsrc=size=320x240", "-frames:v", "1", join(photos, "forest.png")]);
  ffmpeg([
    "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=15",
    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-movflags", "+faststart", join(photos, VIDEO_NAME),
  ]);
  writeFileSync(join(photos, BROKEN_NAME), Buffer.from("not a picture at all\n"));
  const originals = new Map<string, Buffer>();
  for (const name of [...PHOTO_NAMES, VIDEO_NAME, BROKEN_NAME]) originals.set(name, readFileSync(join(photos, name)));
  return { root, dataHome, photos, originals, remove: () => rmSync(root, { recursive: true, force: true }) };
}
