// The navigation rail: brand mark, the four screens, then Info, the language button and the phone
// line at its foot.
import type { JSX } from "preact";
import { useRef, useState } from "preact/hooks";
import { GlobeIcon, HistoryIcon, InfoIcon, MonitorIcon, PhoneIcon, FolderIcon } from "../icons";
import { useTexts } from "../texts/context";
import type { LanguagePreference } from "../texts/language";
import { badgeText } from "./badge";
import { LanguageMenu } from "./LanguageMenu";
import type { Screen } from "./screens";

type RailProps = {
  current: Screen;
  reviewCount: number;
  phoneCount: number;
  preference: LanguagePreference;
  onNavigate: (screen: Screen) => void;
  onChooseLanguage: (preference: LanguagePreference) => void;
};

function RailItem(props: {
  screen: Screen;
  current: Screen;
  label: string;
  accessibleName?: string;
  icon: JSX.Element;
  badge?: string;
  onNavigate: (screen: Screen) => void;
}) {
  const active = props.current === props.screen;
  return (
    <button
      type="button"
      class={active ? "rail-item active" : "rail-item"}
      aria-current={active ? "page" : undefined}
      aria-label={props.accessibleName}
      onClick={() => props.onNavigate(props.screen)}
    >
      <span class="rail-icon">
        {props.icon}
        {props.badge !== undefined && (
          <span class="badge" aria-hidden="true">
            {props.badge}
          </span>
        )}
      </span>
      <span class="rail-label">{props.label}</span>
    </button>
  );
}

const LANGUAGE_MENU_ID = "language-menu";

export function Rail(props: RailProps) {
  const { t } = useTexts();
  const [menuOpen, setMenuOpen] = useState(false);
  const languageButton = useRef<HTMLButtonElement>(null);
  const showBadge = props.reviewCount > 0;
  const common = { current: props.current, onNavigate: props.onNavigate };

  return (
    <nav class="rail" aria-label={t("nav.label")}>
      <img class="brand" src="/icon-192.png" width={48} height={48} alt="Brisvale" />
      <div class="rail-main">
        <RailItem {...common} screen="photos" label={t("nav.photos")} icon={<FolderIcon />} />
        <RailItem {...common} screen="phone" label={t("nav.phone")} icon={<PhoneIcon />} />
        <RailItem
          {...common}
          screen="review"
          label={t("nav.review")}
          icon={<MonitorIcon />}
          badge={showBadge ? badgeText(props.reviewCount) : undefined}
          accessibleName={showBadge ? t("nav.reviewWaiting", { count: props.reviewCount }) : undefined}
        />
        <RailItem {...common} screen="history" label={t("nav.history")} icon={<HistoryIcon />} />
      </div>
      <div class="rail-foot">
        <RailItem {...common} screen="info" label={t("info.label")} icon={<InfoIcon />} />
        <div class="language">
          <button
            type="button"
            class="rail-item"
            ref={languageButton}
            aria-expanded={menuOpen}
            aria-controls={menuOpen ? LANGUAGE_MENU_ID : undefined}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <span class="rail-icon">
              <GlobeIcon />
            </span>
            <span class="rail-label">{t("lang.label")}</span>
          </button>
          {menuOpen && (
            <LanguageMenu
              id={LANGUAGE_MENU_ID}
              preference={props.preference}
              anchor={languageButton}
              onChoose={(choice) => {
                setMenuOpen(false);
                props.onChooseLanguage(choice);
                languageButton.current?.focus();
              }}
              onClose={(refocus) => {
                setMenuOpen(false);
                if (refocus) languageButton.current?.focus();
              }}
            />
          )}
        </div>
        <p class="phone-line">
          {props.phoneCount === 0 ? t("rail.noPhone") : t("rail.phones", { count: props.phoneCount })}
        </p>
      </div>
    </nav>
  );
}
