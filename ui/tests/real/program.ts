// One real program for a whole test file: a scratch folder of media, the test host over it, and a
// browser on its page. `prepare` makes state through the commands before the page opens.
import type { Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchFor, openApp } from "./browser";
import { makeScratch, type Scratch } from "./fixtures";
import { TestHost } from "./host";

export type Program = { scratch: Scratch; host: TestHost; page: Page };

export function useProgram(
  prefix: string,
  prepare: (scratch: Scratch, host: TestHost) => Promise<void> = async () => undefined,
): () => Program {
  let scratch: Scratch | undefined;
  let host: TestHost | undefined;
  let browser: Awaited<ReturnType<typeof launchFor>> | undefined;
  let page: Page | undefined;
  beforeAll(async () => {
    scratch = makeScratch(prefix);
    host = await TestHost.start(scratch.dataHome);
    await prepare(scratch, host);
    browser = await launchFor(host);
    page = await openApp(browser.context, host);
  });
  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    scratch?.remove();
  });
  return () => ({ scratch: scratch!, host: host!, page: page! });
}
