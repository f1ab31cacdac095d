import { useCallback, useEffect, useState } from "react";
import { invokeCommand } from "./bridge/bridge";
import { ScreenBoundary } from "./components/ScreenBoundary";
import { TabButton } from "./components/TabButton";
import { LanguageProvider, useLanguage } from "./i18n/language";
import { INITIAL_NAV, navigate, type NavigationId, type NavState, type TabId } from "./navigation";
import { OnboardingOverlay } from "./onboarding/OnboardingOverlay";
import { AlgorithmPage } from "./screens/algorithm/AlgorithmPage";
import { HistoryPage } from "./screens/history/HistoryPage";
import { HomePage } from "./screens/home/HomePage";
import { MeasurePage } from "./screens/measure/MeasurePage";
import { RecipePage } from "./screens/recipe/RecipePage";
import { SettingsPage } from "./screens/settings/SettingsPage";
import { setDocumentTheme, THEME_CHANGE_EVENT } from "./theme/theme";
import { ToastProvider } from "./toasts/toast";

const TABS: { id: TabId; icon: string }[] = [
  { id: "home", icon: "🏠" },
  { id: "measure", icon: "📊" },
  { id: "history", icon: "🗂" },
  { id: "recipe", icon: "📋" },
  { id: "settings", icon: "⚙️" },
];

function useThemeFromSettings(): void {
  useEffect(() => {
    let live = true;
    invokeCommand<Record<string, unknown> | null>("get_all_settings").then(
      (settings) => {
        if (live) setDocumentTheme(settings && typeof settings === "object" ? settings.theme : undefined);
      },
      () => {
        if (live) setDocumentTheme("dark");
      },
    );
    const onThemeChange = (event: Event) => setDocumentTheme((event as CustomEvent<unknown>).detail);
    window.addEventListener(THEME_CHANGE_EVENT, onThemeChange);
    return () => {
      live = false;
      window.removeEventListener(THEME_CHANGE_EVENT, onThemeChange);
    };
  }, []);
}

function ShellFrame() {
  const { lang, setLang, t } = useLanguage();
  const [nav, setNav] = useState<NavState>(INITIAL_NAV);
  useThemeFromSettings();

  const navigateTo = useCallback((id: NavigationId) => setNav((n) => navigate(n, id)), []);
  const toggleAdvanced = () => setNav((n) => ({ ...n, advanced: !n.advanced }));

  // Exactly one screen exists at a time: a change of the shown screen unmounts the old one
  // (ending its subscriptions and timers) and mounts the new one afresh.
  const shownId: NavigationId = nav.advanced ? "algorithm" : nav.tab;
  let screen;
  if (nav.advanced) screen = <AlgorithmPage key="algorithm" />;
  else if (nav.tab === "home") screen = <HomePage key="home" onNavigate={navigateTo} />;
  else if (nav.tab === "measure") screen = <MeasurePage key="measure" />;
  else if (nav.tab === "history") screen = <HistoryPage key="history" />;
  else if (nav.tab === "recipe") screen = <RecipePage key="recipe" />;
  else screen = <SettingsPage key="settings" />;

  return (
    <div className="app-shell">
      <nav className="tab-nav">
        <span className="nav-logo">Kalvex</span>
        <div className="tab-list">
          {TABS.map((tab) => (
            <TabButton
              key={tab.id}
              icon={tab.icon}
              label={t.nav[tab.id]}
              active={nav.tab === tab.id}
              onClick={() => navigateTo(tab.id)}
            />
          ))}
        </div>
        <button
          type="button"
          className="tab-btn lang-toggle"
          title="언어 / Language"
          onClick={() => setLang(lang === "ko" ? "en" : "ko")}
        >
          {lang === "ko" ? "EN" : "한"}
        </button>
        <TabButton
          icon="🧪"
          label={t.nav.adv}
          active={nav.advanced}
          onClick={toggleAdvanced}
          className="tab-btn-adv"
          title="알고리즘 / 파서 관리"
        />
      </nav>
      <main className="tab-content" data-screen={shownId}>
        <ScreenBoundary key={shownId}>{screen}</ScreenBoundary>
      </main>
    </div>
  );
}

/** The whole page: providers outermost, the tab bar with the screen area, the walkthrough on top. */
export function AppShell() {
  return (
    <ToastProvider>
      <LanguageProvider>
        <ShellFrame />
        <OnboardingOverlay />
      </LanguageProvider>
    </ToastProvider>
  );
}
