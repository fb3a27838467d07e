// The Phone screen: turns pairing on at the address the back end suggests, shows a one-time code
// with its remaining time, notices a phone that has just paired, and lists the paired phones with
// what each can see and a way to remove it. It reports the number of paired phones to the rail.
import { useEffect, useId, useRef, useState } from "preact/hooks";
import { ConfirmDialog } from "../frame/ConfirmDialog";
import { ErrorLine } from "../frame/ErrorLine";
import { screenError, type ScreenError } from "../frame/screenError";
import type { Screen } from "../frame/screens";
import { useAnswerOrder } from "../frame/useAnswerOrder";
import type { NamedItem, PairedDeviceView, PairingInvitation, PairingStatus } from "../records";
import { invoke } from "../shell/bridge";
import { useTexts } from "../texts/context";
import { PairingCode } from "./PairingCode";
import { pairedLine, remainingTime } from "./phoneTimes";

// While a code shows, the lists are asked for again this often, so a phone that pairs is seen.
export const PAIRING_POLL_MS = 2000;
const CLOCK_MS = 1000;

const unixNow = () => Math.floor(Date.now() / 1000);

type Props = {
  shell: boolean;
  folders: NamedItem[];
  onPhoneCount: (count: number) => void;
  onNavigate: (screen: Screen) => void;
};

export function PhoneScreen(props: Props) {
  const { t } = useTexts();
  if (!props.shell) return <p class="notice">{t("browser.phone")}</p>;
  return <PhoneBody {...props} />;
}

function PhoneBody({ folders, onPhoneCount, onNavigate }: Props) {
  const texts = useTexts();
  const { t } = texts;
  const [status, setStatus] = useState<PairingStatus | null>(null);
  const [phones, setPhones] = useState<PairedDeviceView[]>([]);
  const [invitation, setInvitation] = useState<PairingInvitation | null>(null);
  const [now, setNow] = useState(unixNow);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ScreenError | null>(null);
  const [toRemove, setToRemove] = useState<PairedDeviceView | null>(null);
  const phoneList = useRef<HTMLUListElement>(null);
  const connectButton = useRef<HTMLButtonElement>(null);
  // The row of the phone whose removal dialog is open, taken when its Remove button was pressed.
  const removedRow = useRef(0);

  // Answers arrive after the render that asked for them; these hold what they are compared with.
  const phonesRef = useRef(phones);
  phonesRef.current = phones;
  const invitationRef = useRef(invitation);
  invitationRef.current = invitation;
  const phonesAtCode = useRef(0);
  const reportRef = useRef(onPhoneCount);
  reportRef.current = onPhoneCount;
  // The 2-second refresh and the actions' own refreshes overlap: an answer asked before the lists
  // on screen is dropped, and so is everything that arrives after the screen was left.
  const order = useAnswerOrder();

  const showPhones = (list: PairedDeviceView[]) => {
    setPhones(list);
    reportRef.current(list.length);
  };

  const refresh = () => {
    const seq = order.ask();
    return Promise.all([
      invoke<PairingStatus>("pairing_service_status"),
      invoke<PairedDeviceView[]>("list_paired_devices"),
    ]).then(
      ([answer, devices]) => {
        if (!order.accept(seq)) return;
        const paired = devices.filter((d) => d.revokedAt === null);
        setStatus(answer);
        showPhones(paired);
        // A phone has paired with the code on show: the code has done its work.
        if (invitationRef.current && paired.length > phonesAtCode.current) setInvitation(null);
      },
      (failure: unknown) => {
        if (order.live()) setError(screenError("pair.errGeneral", failure));
      },
    );
  };

  useEffect(() => {
    void refresh();
  }, [folders.length]);

  useEffect(() => {
    const clock = setInterval(() => setNow(unixNow()), CLOCK_MS);
    return () => clearInterval(clock);
  }, []);

  const remaining = invitation ? invitation.expiresAtUnix - now : 0;
  const expired = invitation !== null && remaining <= 0;
  const codeShowing = invitation !== null && !expired;

  useEffect(() => {
    if (!codeShowing) return;
    const poll = setInterval(() => void refresh(), PAIRING_POLL_MS);
    return () => clearInterval(poll);
  }, [codeShowing]);

  const connect = async () => {
    setBusy(true);
    setError(null);
    try {
      let current = await invoke<PairingStatus>("pairing_service_status");
      const suggested = current.suggestedAddress;
      if (!suggested) {
        if (order.live()) setStatus(current);
        return;
      }
      if (current.running && current.bindAddress !== suggested) {
        current = await invoke<PairingStatus>("stop_pairing_service");
      }
      if (!current.running) {
        current = await invoke<PairingStatus>("start_pairing_service", { bindHost: suggested });
      }
      const made = await invoke<PairingInvitation>("create_pairing_invitation", { ttlSecs: null });
      if (!order.live()) return;
      setStatus(current);
      phonesAtCode.current = phonesRef.current.length;
      setInvitation(made);
      setNow(unixNow());
    } catch (failure) {
      if (order.live()) setError(screenError("pair.errStart", failure));
    } finally {
      if (order.live()) setBusy(false);
    }
  };

  const stop = async () => {
    setBusy(true);
    setInvitation(null);
    try {
      const answer = await invoke<PairingStatus>("stop_pairing_service");
      if (order.live()) setStatus(answer);
    } catch (failure) {
      if (order.live()) setError(screenError("pair.errStop", failure));
    } finally {
      if (order.live()) setBusy(false);
    }
  };

  const remove = async (phone: PairedDeviceView) => {
    setBusy(true);
    setError(null);
    try {
      await invoke<boolean>("revoke_paired_device", { deviceId: phone.deviceId });
      if (!order.live()) return;
      showPhones(phonesRef.current.filter((p) => p.deviceId !== phone.deviceId));
      void refresh();
    } catch (failure) {
      if (order.live()) setError(screenError("pair.errRemove", failure));
    } finally {
      if (order.live()) setBusy(false);
    }
  };

  // Once a phone is removed, the focus goes to the Remove button of the row in its place (or the
  // last row), or to "Connect a phone" when no phone is left.
  const removedPhoneFocus = () => {
    const buttons = phoneList.current ? Array.from(phoneList.current.querySelectorAll<HTMLElement>(".row button")) : [];
    return buttons[Math.min(removedRow.current, buttons.length - 1)] ?? connectButton.current;
  };

  const noNetwork = status !== null && !status.suggestedAddress;
  const listView = folders.length > 0 && invitation === null && phones.length > 0;

  let body;
  if (folders.length === 0) {
    body = (
      <section class="empty-state">
        <h2>{t("pair.chooseFirstTitle")}</h2>
        <p>{t("pair.chooseFirstBody")}</p>
        <button type="button" class="button primary" onClick={() => onNavigate("photos")}>
          {t("common.chooseFolder")}
        </button>
      </section>
    );
  } else if (!listView && invitation === null) {
    body = (
      <section class="empty-state">
        <h2>{t("title.phone")}</h2>
        <p>{t("pair.intro")}</p>
        {noNetwork && <p class="note">{t("pair.noWifi")}</p>}
        <button type="button" class="button primary" ref={connectButton} disabled={busy || status === null} onClick={connect}>
          {busy ? t("pair.preparing") : t("title.phone")}
        </button>
      </section>
    );
  } else if (invitation !== null && !expired) {
    body = (
      <section class="card pairing" aria-labelledby="scan-title">
        <h2 id="scan-title">{t("pair.scanTitle")}</h2>
        <PairingCode text={invitation.payloadJson} />
        <p class="code-time">{t("pair.codeFor", { time: remainingTime(remaining) })}</p>
        <p class="muted">{t("pair.willSee", { folders: invitation.folders.map((f) => f.name).join(", ") })}</p>
        <div class="card-row">
          <button type="button" class="button primary" disabled={busy} onClick={connect}>
            {t("pair.newCode")}
          </button>
          <button type="button" class="button text" disabled={busy} onClick={stop}>
            {t("pair.stop")}
          </button>
        </div>
        <details class="help">
          <summary>{t("pair.trouble")}</summary>
          <p>{t("pair.troubleBody")}</p>
        </details>
      </section>
    );
  } else if (invitation !== null) {
    body = (
      <section class="empty-state">
        <h2>{t("pair.expiredTitle")}</h2>
        <p>{t("pair.expiredBody")}</p>
        <button type="button" class="button primary" disabled={busy} onClick={connect}>
          {t("pair.newCode")}
        </button>
      </section>
    );
  } else {
    body = (
      <section class="card" aria-labelledby="phones-title">
        <div class="card-head">
          <h2 id="phones-title">{t("pair.connected")}</h2>
          <button type="button" class="button tonal" disabled={busy || status === null || noNetwork} onClick={connect}>
            {busy ? t("pair.preparing") : t("pair.connectAnother")}
          </button>
        </div>
        {noNetwork && <p class="note">{t("pair.noWifi")}</p>}
        <ul class="rows" ref={phoneList}>
          {phones.map((phone, index) => (
            <PhoneRow
              key={phone.deviceId}
              phone={phone}
              now={now}
              busy={busy}
              onRemove={() => {
                removedRow.current = index;
                setToRemove(phone);
              }}
            />
          ))}
        </ul>
      </section>
    );
  }

  return (
    <>
      <ErrorLine error={error} />
      {body}
      {toRemove && (
        <ConfirmDialog
          title={t("pair.removeTitle", { name: toRemove.name })}
          message={t("pair.removeMessage")}
          confirmLabel={t("pair.removeConfirm")}
          onConfirm={() => remove(toRemove)}
          onClose={() => setToRemove(null)}
          returnFocus={removedPhoneFocus}
        />
      )}
    </>
  );
}

// One paired phone. Every row's button reads "Remove"; the phone's name tells them apart.
function PhoneRow({ phone, now, busy, onRemove }: { phone: PairedDeviceView; now: number; busy: boolean; onRemove: () => void }) {
  const texts = useTexts();
  const { t } = texts;
  const nameId = useId();
  return (
    <li class="row">
      <span class="row-text">
        <span class="row-name" id={nameId} title={phone.name}>
          {phone.name}
        </span>
        <span class="muted">{pairedLine(texts, phone.pairedAt, now)}</span>
        <span class="muted">
          {t("pair.canSee", { folders: phone.folders.length > 0 ? phone.folders.join(", ") : t("pair.nothing") })}
        </span>
      </span>
      <button type="button" class="button text danger-text" disabled={busy} aria-describedby={nameId} onClick={onRemove}>
        {t("pair.remove")}
      </button>
    </li>
  );
}
