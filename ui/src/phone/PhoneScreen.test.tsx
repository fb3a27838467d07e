import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import jsQR from "jsqr";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Screen } from "../frame/screens";
import type { NamedItem } from "../records";
import { deferred, FakePairing, FakeShell, fail, ok } from "../testing/fakeShell";
import { makeTexts } from "../texts/context";
import { PhoneScreen } from "./PhoneScreen";
import { pairedLine, remainingTime } from "./phoneTimes";

const holidays: NamedItem[] = [{ id: "f1", name: "Holidays" }];
const START = new Date("2026-12-16T10:00:00Z");

// The clock and the intervals are the test's; timeouts stay real so the queries can wait.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

function setUp(pairing = new FakePairing()) {
  const shell = pairing.attach(new FakeShell());
  return { shell, pairing };
}

function show(folders = holidays) {
  const counts: number[] = [];
  const moves: Screen[] = [];
  const view = render(
    <PhoneScreen shell folders={folders} onPhoneCount={(n) => counts.push(n)} onNavigate={(s) => moves.push(s)} />,
  );
  const rerender = (next: NamedItem[]) =>
    view.rerender(<PhoneScreen shell folders={next} onPhoneCount={(n) => counts.push(n)} onNavigate={(s) => moves.push(s)} />);
  return { counts, moves, rerender, unmount: view.unmount };
}

const settle = () => act(async () => {});

// Preact runs the effects of a render outside `act` after the next frame, or at the latest after
// 35 ms; a render that an answer caused gets its timers only then.
const nextFrame = () => act(() => new Promise<void>((done) => setTimeout(done, 60)));

// Connects and waits until the code shows and its timers run.
async function showCode() {
  fireEvent.click(await connectButton());
  await screen.findByRole("heading", { name: "Scan with your phone" });
  await nextFrame();
}
const tick = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

async function connectButton() {
  const button = await screen.findByRole("button", { name: "Connect a phone" });
  await vi.waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  return button;
}

// The code on screen as a phone would read it: the SVG path's unit squares drawn into pixels.
function scanShownCode(): string | null {
  const svg = screen.getByRole("img", { name: "Pairing code. Scan it with the Brisvale app on your phone." });
  const side = Number(svg.getAttribute("viewBox")!.split(" ")[2]);
  const scale = 4;
  const width = side * scale;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  for (const m of svg.querySelector("path")!.getAttribute("d")!.matchAll(/M(\d+),(\d+)h1v1h-1z/g)) {
    const [x, y] = [Number(m[1]), Number(m[2])];
    for (let dy = 0; dy < scale; dy++) {
      const at = ((y * scale + dy) * width + x * scale) * 4;
      pixels.fill(0, at, at + scale * 4);
    }
  }
  // The fill above also blackened the alpha bytes; make every pixel opaque again.
  for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
  return jsQR(pixels, width, width)?.data ?? null;
}

describe("what the screen shows", () => {
  test("with no folder open: the card that leads to the Photos screen", async () => {
    const { shell } = setUp();
    const { moves } = show([]);
    fireEvent.click(await screen.findByRole("button", { name: "Choose a folder" }));
    expect(screen.getByText("First, choose a photo folder")).toBeTruthy();
    expect(screen.getByText("Your phone can only sort the folders you choose on this computer.")).toBeTruthy();
    expect(moves).toEqual(["photos"]);
    expect(shell.callsOf("start_pairing_service")).toEqual([]);
  });

  test("with no phone paired: the connect card, its button waiting for the first status", async () => {
    const { shell } = setUp();
    const status = deferred<ReturnType<typeof ok>>();
    shell.on("pairing_service_status", () => status.promise);
    show();
    const button = screen.getByRole("button", { name: "Connect a phone" }) as HTMLButtonElement;
    expect(screen.getByRole("heading", { name: "Connect a phone" })).toBeTruthy();
    expect(screen.getByText(/^Open Brisvale on your phone/)).toBeTruthy();
    expect(button.disabled).toBe(true);
    await act(async () => status.resolve(ok(new FakePairing().status())));
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(screen.queryByText(/^Connect this computer to Wi-Fi/)).toBeNull();
  });

  test("paired phones are listed with their date and folders; revoked ones never, nor counted", async () => {
    const pairing = new FakePairing();
    pairing.pair("Pixel 8", ["Holidays", "Garden"]);
    pairing.pair("Old phone").revokedAt = 1_700_000_500;
    pairing.pair("Tablet", [], Date.parse("2025-03-03T12:00:00Z") / 1000);
    setUp(pairing);
    const { counts } = show();
    const card = await screen.findByRole("region", { name: "Connected phones" });
    const rows = within(card).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Pixel 8Paired todayCan see: Holidays, GardenRemove",
      "TabletPaired Mar 3, 2025Can see: nothingRemove",
    ]);
    expect(counts).toEqual([2]);
  });

  test("outside the desktop app: only the notice, and nothing is invoked", () => {
    const shell = new FakeShell();
    FakeShell.remove();
    render(<PhoneScreen shell={false} folders={holidays} onPhoneCount={() => undefined} onNavigate={() => undefined} />);
    expect(screen.getByText("Open the desktop app to connect a phone.")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    expect(shell.calls).toEqual([]);
  });
});

describe("connecting", () => {
  test.each([
    ["off", { running: false }, ["pairing_service_status", "start_pairing_service", "create_pairing_invitation"]],
    ["running at the suggested address", { running: true, bindAddress: "192.168.1.20" }, ["pairing_service_status", "create_pairing_invitation"]],
    [
      "running at another address",
      { running: true, bindAddress: "10.0.0.7" },
      ["pairing_service_status", "stop_pairing_service", "start_pairing_service", "create_pairing_invitation"],
    ],
  ])("with the service %s", async (_, init, expected) => {
    const { shell, pairing } = setUp(new FakePairing(init));
    show();
    await settle();
    shell.calls.length = 0;
    fireEvent.click(await connectButton());
    await screen.findByRole("heading", { name: "Scan with your phone" });
    expect(shell.calls.map((c) => c.cmd)).toEqual(expected);
    if (expected.includes("start_pairing_service")) expect(shell.callsOf("start_pairing_service")).toEqual([{ bindHost: "192.168.1.20" }]);
    expect(shell.callsOf("create_pairing_invitation")).toEqual([{ ttlSecs: null }]);
    expect(pairing.bindAddress).toBe("192.168.1.20");
  });

  test("the code carries the invitation's text, with its time and folders, and help on request", async () => {
    const pairing = new FakePairing({ folders: [...holidays, { id: "f2", name: "Garden" }] });
    const { shell } = setUp(pairing);
    let payload = "";
    shell.on("create_pairing_invitation", (args) => {
      const answer = pairing.invitation(args.ttlSecs);
      payload = (answer as { value: { payloadJson: string } }).value.payloadJson;
      return answer;
    });
    show();
    fireEvent.click(await connectButton());
    await screen.findByText("Code works for 5:00");
    expect(screen.getByText("Your phone will see: Holidays, Garden")).toBeTruthy();
    const svg = screen.getByRole("img", { name: /^Pairing code/ });
    const side = Number(svg.getAttribute("viewBox")!.split(" ")[3]);
    const rect = svg.querySelector("rect")!;
    expect([rect.getAttribute("width"), rect.getAttribute("height"), rect.getAttribute("fill")]).toEqual([String(side), String(side), "#ffffff"]);
    expect(svg.querySelectorAll("path")).toHaveLength(1);
    expect(svg.querySelector("path")!.getAttribute("fill")).toBe("#000000");
    expect(svg.getAttribute("shape-rendering")).toBe("crispEdges");
    expect(scanShownCode()).toBe(payload);

    const help = screen.getByText("Having trouble scanning?").closest("details")!;
    expect(help.open).toBe(false);
    expect(within(help).getByText(/^Put your phone and this computer on the same Wi-Fi/)).toBeTruthy();
  });

  test("a text too long for a code shows the sentence in its place", async () => {
    const { shell, pairing } = setUp();
    shell.on("create_pairing_invitation", (args) => {
      const answer = pairing.invitation(args.ttlSecs) as { ok: true; value: { payloadJson: string } };
      return ok({ ...answer.value, payloadJson: "x".repeat(3000) });
    });
    show();
    fireEvent.click(await connectButton());
    await screen.findByText("This code could not be shown. Try making a new code.");
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText("Code works for 5:00")).toBeTruthy();
  });

  test("without a network address the service is left alone and the Wi-Fi note shows", async () => {
    const { shell } = setUp(new FakePairing({ suggestedAddress: null }));
    show();
    fireEvent.click(await connectButton());
    await screen.findByText("Connect this computer to Wi-Fi, the same network as your phone, then try again.");
    await settle();
    expect(shell.calls.map((c) => c.cmd).filter((c) => c !== "pairing_service_status" && c !== "list_paired_devices")).toEqual([]);
    expect(screen.getByRole("heading", { name: "Connect a phone" })).toBeTruthy();
  });

  test("without a network address, Connect another phone is disabled beside the note", async () => {
    const pairing = new FakePairing({ suggestedAddress: "" });
    pairing.pair("Pixel 8");
    setUp(pairing);
    show();
    const button = (await screen.findByRole("button", { name: "Connect another phone" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText(/^Connect this computer to Wi-Fi/)).toBeTruthy();
  });

  test("while connecting the button reads Getting ready… and is disabled", async () => {
    const { shell, pairing } = setUp();
    const made = deferred<ReturnType<typeof ok>>();
    shell.on("create_pairing_invitation", () => made.promise);
    show();
    fireEvent.click(await connectButton());
    const waiting = (await screen.findByRole("button", { name: "Getting ready…" })) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    await act(async () => made.resolve(pairing.invitation(null)));
    await screen.findByRole("heading", { name: "Scan with your phone" });
  });
});

describe("the code's lifetime", () => {
  test("counts down each second, expires past its time, and the 2-second refresh stops then", async () => {
    const { shell, pairing } = setUp(new FakePairing({ running: true }));
    shell.on("create_pairing_invitation", () => {
      const answer = pairing.invitation(null) as { ok: true; value: { expiresAtUnix: number } };
      return pairing.invitations > 1 ? answer : ok({ ...answer.value, expiresAtUnix: START.getTime() / 1000 + 301 });
    });
    show();
    await showCode();
    expect(screen.getByText("Code works for 5:01")).toBeTruthy();
    await tick(1000);
    expect(screen.getByText("Code works for 5:00")).toBeTruthy();
    await tick(241_000);
    expect(screen.getByText("Code works for 0:59")).toBeTruthy();
    const listsBefore = shell.callsOf("list_paired_devices").length;
    expect(listsBefore).toBeGreaterThan(100);

    await tick(59_000);
    expect(screen.getByRole("heading", { name: "This code has expired" })).toBeTruthy();
    expect(screen.getByText("Make a new one to connect your phone.")).toBeTruthy();
    await settle();
    const listsAtExpiry = shell.callsOf("list_paired_devices").length;
    await tick(10_000);
    expect(shell.callsOf("list_paired_devices").length).toBe(listsAtExpiry);

    fireEvent.click(screen.getByRole("button", { name: "Make a new code" }));
    await screen.findByText("Code works for 5:00");
  });

  test("a phone pairing while the code shows: within 2 s the code gives way to the list", async () => {
    const { pairing } = setUp();
    const { counts } = show();
    await showCode();
    pairing.pair("Pixel 8");
    await tick(2000);
    const card = await screen.findByRole("region", { name: "Connected phones" });
    expect(within(card).getByText("Pixel 8")).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();
    expect(counts.at(-1)).toBe(1);
  });

  test("Connect another phone shows a code, and the listed phones stay hidden behind it", async () => {
    const pairing = new FakePairing();
    pairing.pair("Pixel 8");
    const { shell } = setUp(pairing);
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Connect another phone" }));
    await screen.findByRole("heading", { name: "Scan with your phone" });
    await nextFrame();
    expect(screen.queryByText("Pixel 8")).toBeNull();
    // The phone already paired is no new phone: the code stays.
    const lists = shell.callsOf("list_paired_devices").length;
    await tick(2000);
    await settle();
    expect(shell.callsOf("list_paired_devices").length).toBe(lists + 1);
    expect(screen.getByRole("heading", { name: "Scan with your phone" })).toBeTruthy();
  });

  test("Stop drops the code and turns pairing off", async () => {
    const { pairing } = setUp();
    show();
    fireEvent.click(await connectButton());
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await screen.findByRole("heading", { name: "Connect a phone" });
    await settle();
    expect(pairing.running).toBe(false);
  });

  test("leaving the screen drops the code; coming back shows the connect card", async () => {
    setUp();
    const first = show();
    fireEvent.click(await connectButton());
    await screen.findByRole("heading", { name: "Scan with your phone" });
    first.unmount();
    show();
    await connectButton();
    expect(screen.queryByRole("heading", { name: "Scan with your phone" })).toBeNull();
  });

  test("a change in the number of open folders refreshes the lists", async () => {
    const { shell } = setUp();
    const { rerender } = show();
    await settle();
    expect(shell.callsOf("list_paired_devices")).toHaveLength(1);
    rerender([...holidays, { id: "f2", name: "Garden" }]);
    await settle();
    expect(shell.callsOf("list_paired_devices")).toHaveLength(2);
    rerender([{ id: "f3", name: "Other" }, { id: "f2", name: "Garden" }]);
    await settle();
    expect(shell.callsOf("list_paired_devices")).toHaveLength(2);
  });

  test("lists asked before the ones on screen are dropped when they arrive late", async () => {
    const { shell, pairing } = setUp();
    const lists: ReturnType<typeof deferred<ReturnType<typeof ok>>>[] = [];
    shell.on("list_paired_devices", () => {
      const answer = deferred<ReturnType<typeof ok>>();
      lists.push(answer);
      return answer.promise;
    });
    const { rerender, counts } = show();
    rerender([...holidays, { id: "f2", name: "Garden" }]);
    await settle();
    expect(lists).toHaveLength(2);
    const older = [{ ...pairing.pair("Pixel 8") }];
    pairing.devices[0]!.revokedAt = 1_700_000_000;
    await act(async () => lists[1]!.resolve(ok(pairing.devices)));
    await act(async () => lists[0]!.resolve(ok(older)));
    await settle();
    expect(screen.queryByText("Pixel 8")).toBeNull();
    expect(counts).toEqual([0]);
  });
});

describe("removing a phone", () => {
  test("asks first; Cancel keeps it, confirming removes it and the last one leads back to the connect card", async () => {
    const pairing = new FakePairing();
    const phone = pairing.pair("Pixel 8");
    const { shell } = setUp(pairing);
    const { counts } = show();
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    const dialog = screen.getByRole("dialog", { name: "Remove Pixel 8?" });
    expect(within(dialog).getByText("This phone will no longer be able to see your photos. You can connect it again anytime.")).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.callsOf("revoke_paired_device")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove phone" }));
    await screen.findByRole("heading", { name: "Connect a phone" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.callsOf("revoke_paired_device")).toEqual([{ deviceId: phone.deviceId }]);
    await settle();
    expect(counts.at(-1)).toBe(0);
    expect(shell.callsOf("list_paired_devices")).toHaveLength(2);
  });

  test.each([
    ["the middle phone", ["Pixel 8", "Tablet", "Old phone"], 1, "Remove: Old phone"],
    ["the last phone", ["Pixel 8", "Tablet", "Old phone"], 2, "Remove: Tablet"],
    ["the only phone", ["Pixel 8"], 0, "Connect a phone"],
  ])("removing %s moves the focus to the row in its place, else to Connect a phone", async (_, names, index, next) => {
    const pairing = new FakePairing();
    for (const name of names) pairing.pair(name);
    setUp(pairing);
    show();
    await screen.findByText(names.at(-1)!);
    const described = (el: Element) => document.getElementById(el.getAttribute("aria-describedby") ?? "")?.textContent;
    const removes = screen.getAllByRole("button", { name: "Remove" });
    expect(removes.map(described)).toEqual(names);
    removes[index]!.focus();
    fireEvent.click(removes[index]!);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove phone" }));
    await vi.waitFor(() => expect(screen.queryByText(names[index]!)).toBeNull());
    await vi.waitFor(() => {
      const focused = document.activeElement!;
      const description = described(focused);
      expect(description ? `${focused.textContent}: ${description}` : focused.textContent).toBe(next);
    });
  });

  test("while it runs both buttons are disabled and the confirming one reads Working…", async () => {
    const pairing = new FakePairing();
    pairing.pair("Pixel 8");
    const { shell } = setUp(pairing);
    const answer = deferred<ReturnType<typeof ok>>();
    shell.on("revoke_paired_device", () => answer.promise);
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove phone" }));
    const working = (await within(dialog).findByRole("button", { name: "Working…" })) as HTMLButtonElement;
    expect(working.disabled).toBe(true);
    expect((within(dialog).getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve(ok(true)));
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});

describe("failures", () => {
  const general = "Something went wrong. Please close and reopen the app.";
  const start = "We could not start connecting. Please try again.";

  test.each([
    ["pairing_service_status", "The desktop workspace is unavailable. Restart the desktop app."],
    ["list_paired_devices", "The paired-device list could not be read."],
  ])("a failed refresh (%s) shows the screen's sentence, the back end's as tooltip", async (cmd, sentence) => {
    const { shell } = setUp();
    shell.on(cmd, () => fail(sentence));
    show();
    const alert = await screen.findByRole("alert");
    expect([alert.textContent, alert.title]).toEqual([general, sentence]);
  });

  test.each([
    ["pairing_service_status", { running: false }, "The desktop workspace is unavailable. Restart the desktop app."],
    ["stop_pairing_service", { running: true, bindAddress: "10.0.0.7" }, "The pairing service did not stop."],
    ["start_pairing_service", { running: false }, "Pairing could not start on 192.168.1.20."],
    ["create_pairing_invitation", { running: false }, "An invitation could not be created. Wait for earlier ones to expire."],
  ])("connecting fails at %s: the start sentence, and the connect card stays", async (cmd, init, sentence) => {
    const { shell } = setUp(new FakePairing(init));
    show();
    const button = await connectButton();
    shell.on(cmd, () => fail(sentence));
    fireEvent.click(button);
    const alert = await screen.findByRole("alert");
    expect([alert.textContent, alert.title]).toEqual([start, sentence]);
    expect(((await connectButton()) as HTMLButtonElement).disabled).toBe(false);
  });

  test("a refresh error stays through later refreshes and clears when connecting starts", async () => {
    const { shell, pairing } = setUp();
    let failing = true;
    shell.on("list_paired_devices", () => (failing ? fail("The paired-device list could not be read.") : ok(pairing.devices)));
    const { rerender } = show();
    await screen.findByRole("alert");
    failing = false;
    rerender([...holidays, { id: "f2", name: "Garden" }]);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(general);
    fireEvent.click(await connectButton());
    await screen.findByRole("heading", { name: "Scan with your phone" });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("a failed Stop drops the code and shows its sentence beside an earlier error", async () => {
    const { shell } = setUp();
    show();
    fireEvent.click(await connectButton());
    await screen.findByRole("heading", { name: "Scan with your phone" });
    shell.on("stop_pairing_service", () => fail("Stopped badly."));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    const alert = await screen.findByRole("alert");
    expect([alert.textContent, alert.title]).toEqual(["That did not work. Try again.", "Stopped badly."]);
    expect(screen.queryByRole("heading", { name: "Scan with your phone" })).toBeNull();
  });

  test("a failed removal keeps the phone, closes the dialog and shows its sentence", async () => {
    const pairing = new FakePairing();
    pairing.pair("Pixel 8");
    const { shell } = setUp(pairing);
    shell.on("revoke_paired_device", () => fail("The device could not be revoked."));
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Remove phone" }));
    const alert = await screen.findByRole("alert");
    expect([alert.textContent, alert.title]).toEqual(["That phone could not be removed. Try again.", "The device could not be revoked."]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Pixel 8")).toBeTruthy();
  });
});

describe("times", () => {
  test.each([
    [300, "5:00"],
    [301, "5:01"],
    [59, "0:59"],
    [0, "0:00"],
    [-4, "0:00"],
    [900, "15:00"],
  ])("%i seconds left read %s", (seconds, text) => {
    expect(remainingTime(seconds)).toBe(text);
  });

  test.each([
    ["en", "Paired Mar 3, 2025"],
    ["fr", "Associé le 3 mars 2025"],
    ["de", "Gekoppelt am 3. März 2025"],
  ] as const)("a phone paired on another day shows the date in %s", (language, line) => {
    const pairedAt = new Date(2025, 2, 3, 23, 30).getTime() / 1000;
    const now = new Date(2025, 2, 4, 0, 10).getTime() / 1000;
    expect(pairedLine(makeTexts(language), pairedAt, now)).toBe(line);
    expect(pairedLine(makeTexts(language), pairedAt, pairedAt + 60)).not.toBe(line);
  });
});
