import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppShell } from "./AppShell";
import { setTransport } from "./bridge/bridge";
import { FakeTransport } from "./bridge/fake-transport";
import { INITIAL_NAV, navigate } from "./navigation";
import { applyTheme, THEME_CHANGE_EVENT } from "./theme/theme";

function startPage(fake = new FakeTransport().reply("get_all_settings", {})) {
  setTransport(fake);
  window.localStorage.setItem("kalvex_onboarding_done", "1");
  render(<AppShell />);
  return fake;
}

// The tab bar alone: screens have buttons with the same words ("측정 시작", "측정 이력").
const tabBar = () => within(document.querySelector<HTMLElement>(".tab-nav")!);
const theme = () => document.documentElement.getAttribute("data-theme");
// The screen area names the screen it shows and holds exactly that one screen's element.
const shown = () => {
  const area = document.querySelector(".tab-content")!;
  return [area.getAttribute("data-screen"), area.children.length];
};
const screenElement = () => document.querySelector(".tab-content")!.firstElementChild;
const activeTabs = () => [...document.querySelectorAll(".tab-btn.tab-active")].map((el) => el.textContent);
const labels = () => [...document.querySelectorAll(".tab-list .tab-btn")].map((el) => el.textContent);

describe("theme", () => {
  it.each([
    [{ theme: "light" }, "light"],
    [{ theme: "dark" }, "dark"],
    [{ theme: "Light" }, "dark"],
    [{ theme: "solarized" }, "dark"],
    [{ language: "ko" }, "dark"],
    [null, "dark"],
  ])("settings reply %j gives %s", async (reply, expected) => {
    const fake = new FakeTransport();
    const reads = fake.defer("get_all_settings");
    startPage(fake);
    // The shell reads the settings once; the home screen shown first reads them for itself.
    await act(async () => {});
    expect(fake.callsOf("get_all_settings")).toEqual([{}, {}]);
    // Until the reply the document has no theme (the dark colours of the root apply).
    expect(theme()).toBeNull();
    await act(async () => {
      for (let i = 0; i < reads.count; i++) reads.resolve(i, reply);
    });
    await waitFor(() => expect(theme()).toBe(expected));
  });

  it("a failed settings read gives the dark theme", async () => {
    startPage(new FakeTransport().refuse("get_all_settings", "poisoned lock: another task failed inside"));
    await waitFor(() => expect(theme()).toBe("dark"));
  });

  it("follows every theme-change event, and applyTheme sends one with the value as given", async () => {
    startPage(new FakeTransport().reply("get_all_settings", { theme: "light" }));
    await waitFor(() => expect(theme()).toBe("light"));
    const details: unknown[] = [];
    const record = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener(THEME_CHANGE_EVENT, record);
    try {
      act(() => applyTheme("dark"));
      expect(theme()).toBe("dark");
      act(() => applyTheme("light"));
      expect(theme()).toBe("light");
      act(() => applyTheme("sepia"));
      expect(theme()).toBe("dark");
      act(() => void window.dispatchEvent(new CustomEvent(THEME_CHANGE_EVENT, { detail: "light" })));
      expect(theme()).toBe("light");
    } finally {
      window.removeEventListener(THEME_CHANGE_EVENT, record);
    }
    expect(details).toEqual(["dark", "light", "sepia", "light"]);
  });
});

describe("navigation", () => {
  it("shows exactly one screen, the selected tab's, with its tab marked", () => {
    startPage();
    expect(shown()).toEqual(["home", 1]);
    expect(activeTabs()).toEqual(["🏠홈"]);
    const tabs = [
      ["측정", "measure"],
      ["이력", "history"],
      ["레시피", "recipe"],
      ["설정", "settings"],
      ["홈", "home"],
    ];
    for (const [label, id] of tabs) {
      fireEvent.click(tabBar().getByRole("button", { name: new RegExp(label!) }));
      expect(shown()).toEqual([id, 1]);
      expect(activeTabs()).toHaveLength(1);
      expect(activeTabs()[0]).toContain(label);
    }
  });

  it("the advanced toggle opens and closes the advanced screen and keeps the tab selected", () => {
    startPage();
    fireEvent.click(tabBar().getByRole("button", { name: /측정/ }));
    const measure = screenElement();
    const adv = screen.getByTitle("알고리즘 / 파서 관리");
    fireEvent.click(adv);
    expect(shown()).toEqual(["algorithm", 1]);
    expect(activeTabs()).toEqual(["📊측정", "🧪고급"]);
    fireEvent.click(adv);
    expect(shown()).toEqual(["measure", 1]);
    expect(activeTabs()).toEqual(["📊측정"]);
    // The measure screen came back newly created.
    expect(screenElement()).not.toBe(measure);
  });

  it("a click on the shown tab changes nothing; with the advanced screen open it brings the tab back", () => {
    startPage();
    fireEvent.click(tabBar().getByRole("button", { name: /이력/ }));
    const history = screenElement();
    fireEvent.click(tabBar().getByRole("button", { name: /이력/ }));
    expect(screenElement()).toBe(history);
    fireEvent.click(screen.getByTitle("알고리즘 / 파서 관리"));
    fireEvent.click(tabBar().getByRole("button", { name: /이력/ }));
    expect(shown()).toEqual(["history", 1]);
    expect(screenElement()).not.toBe(history);
  });

  it.each([
    [INITIAL_NAV, "measure", { tab: "measure", advanced: false }],
    [INITIAL_NAV, "algorithm", { tab: "home", advanced: true }],
    [{ tab: "history", advanced: true }, "algorithm", { tab: "history", advanced: true }],
    [{ tab: "history", advanced: true }, "recipe", { tab: "recipe", advanced: false }],
    [{ tab: "history", advanced: true }, "history", { tab: "history", advanced: false }],
    [{ tab: "settings", advanced: false }, "nowhere", { tab: "settings", advanced: false }],
  ] as const)("navigateTo from %j with %s", (from, id, to) => {
    expect(navigate(from, id)).toEqual(to);
  });
});

describe("language", () => {
  it("the toggle switches every label, stores the choice, and switches back", () => {
    startPage();
    const toggle = screen.getByTitle("언어 / Language");
    expect(toggle.textContent).toBe("EN");
    expect(labels()).toEqual(["🏠홈", "📊측정", "🗂이력", "📋레시피", "⚙️설정"]);
    // The document says its language too: the window words the page's confirmations by it.
    expect(document.documentElement.lang).toBe("ko");
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe("한");
    expect(document.documentElement.lang).toBe("en");
    expect(labels()).toEqual(["🏠Home", "📊Measure", "🗂History", "📋Recipe", "⚙️Settings"]);
    expect(screen.getByTitle("알고리즘 / 파서 관리").textContent).toBe("🧪Advanced");
    expect(window.localStorage.getItem("kalvex_lang")).toBe("en");
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe("EN");
    expect(labels()[0]).toBe("🏠홈");
    expect(window.localStorage.getItem("kalvex_lang")).toBe("ko");
    expect(document.documentElement.lang).toBe("ko");
  });

  it("keeps the shown screen (not recreated) when the language changes", () => {
    startPage();
    fireEvent.click(tabBar().getByRole("button", { name: /설정/ }));
    const settings = screenElement();
    fireEvent.click(screen.getByTitle("언어 / Language"));
    expect(screenElement()).toBe(settings);
  });

  it.each([
    ["en", "EN/Home", "한", "🏠Home"],
    ["ko", "", "EN", "🏠홈"],
    ["fr", "", "EN", "🏠홈"],
    ["", "", "EN", "🏠홈"],
  ])("stored %j at start shows the right texts", (stored, _note, toggleText, firstLabel) => {
    window.localStorage.setItem("kalvex_lang", stored);
    startPage();
    expect(screen.getByTitle("언어 / Language").textContent).toBe(toggleText);
    expect(labels()[0]).toBe(firstLabel);
  });

  it("the walkthrough covers the first start and follows the language", () => {
    setTransport(new FakeTransport().reply("get_all_settings", {}));
    render(<AppShell />);
    expect(document.querySelector(".onboarding-overlay")).not.toBeNull();
    // The tab bar and the home screen exist underneath.
    expect(shown()).toEqual(["home", 1]);
    fireEvent.click(screen.getByTitle("언어 / Language"));
    expect(screen.getByText("Welcome to Kalvex")).toBeTruthy();
  });
});
