import { act, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";
import { externalLinkTarget } from "../../bridge/links";
import { THEME_CHANGE_EVENT } from "../../theme/theme";
import { renderWithProviders } from "../../test-support/render";
import { SettingsPage } from "./SettingsPage";

// The ten rows a fresh database holds.
const SEEDED = {
  save_path: "",
  auto_save: "1",
  sidecar_port: "18000",
  device_vid: "0",
  device_pid: "0",
  theme: "dark",
  language: "ko",
  cloud_api_url: "",
  cloud_api_key: "",
  fcm_token: "",
};

interface Backend {
  fake: FakeTransport;
  db: Record<string, string>;
  refused: Set<string>;
  status: { pending: number; configured: boolean };
}

// A back end with a settings table: set_setting writes into it unless the key is refused.
function backend(settings: Record<string, string> = SEEDED, status = { pending: 0, configured: true }): Backend {
  const fake = new FakeTransport();
  const b: Backend = { fake, db: { ...settings }, refused: new Set(), status: { ...status } };
  fake.on("get_all_settings", () => ({ ...b.db }));
  fake.on("set_setting", ({ key, value }) => {
    if (b.refused.has(String(key))) throw "disk I/O error";
    b.db[String(key)] = String(value);
    return null;
  });
  fake.on("get_sync_status", () => ({ ...b.status }));
  setTransport(fake);
  return b;
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount() {
  const view = renderWithProviders(<SettingsPage />);
  await advance(0);
  return view;
}

const q = (css: string) => document.querySelector<HTMLElement>(css);
const input = (key: string) => q(`#setting-${key}`) as HTMLInputElement;
const saveButton = () => q(".btn-save-settings") as HTMLButtonElement;
const revertButton = () => q(".btn-revert") as HTMLButtonElement;
const dirtyMark = () => q(".settings-header .dirty-badge");
const type = (key: string, value: string) => fireEvent.change(input(key), { target: { value } });
const theme = () => document.documentElement.getAttribute("data-theme");
const themeButton = (name: "dark" | "light") => screen.getByText(name === "dark" ? "🌙 다크 모드" : "☀️ 라이트 모드");

async function save() {
  fireEvent.click(saveButton());
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__KALVEX_ABOUT__;
});

describe("SettingsPage loading", () => {
  it("shows the loading text until the settings arrive, then a clean screen", async () => {
    const b = backend();
    const read = b.fake.defer("get_all_settings");
    await mount();
    expect(q(".settings-loading")!.textContent).toBe("설정 불러오는 중...");
    expect(q(".settings-page")).toBeNull();
    await act(async () => read.resolve(0, { ...SEEDED, save_path: "/data/runs" }));
    expect(q(".settings-loading")).toBeNull();
    expect(input("save_path").value).toBe("/data/runs");
    expect(dirtyMark()).toBeNull();
    expect(saveButton().disabled).toBe(true);
    expect(revertButton().disabled).toBe(true);
    expect(document.querySelectorAll(".field-dirty, .field-changed-tag")).toHaveLength(0);
  });

  it("a failed read shows the defaults, and a save then writes only what was changed", async () => {
    const b = backend();
    b.fake.refuse("get_all_settings", "no such table: settings");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    expect(input("sidecar_port").value).toBe("18000");
    expect((q('input[value="local"]') as HTMLInputElement).checked).toBe(true);
    type("device_pid", "5740");
    await save();
    expect(b.fake.callsOf("set_setting")).toEqual([{ key: "device_pid", value: "5740" }]);
  });

  it("without a status no sync row is shown", async () => {
    const b = backend();
    b.fake.refuse("get_sync_status", "poisoned lock: another task failed inside");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    expect(q(".sync-status-row")).toBeNull();
    expect(screen.queryByText("☁ 지금 동기화")).toBeNull();
  });
});

describe("SettingsPage editing", () => {
  it.each([
    ["save_path", "/home/lab/runs"],
    ["device_vid", "0483"],
    ["device_pid", "57"],
    ["sidecar_port", "18080"],
    ["cloud_api_url", "http://127.0.0.1:9"],
    ["cloud_api_key", "kx_secret"],
  ])("%s: a change marks the field and the screen; typing the saved text back clears both", async (key, value) => {
    backend();
    await mount();
    const saved = input(key).value;
    type(key, value);
    expect(input(key).classList.contains("field-dirty")).toBe(true);
    expect(dirtyMark()!.textContent).toBe("● 미저장 변경사항");
    expect(saveButton().disabled).toBe(false);
    expect(revertButton().disabled).toBe(false);
    expect(document.querySelectorAll(".field-dirty")).toHaveLength(1);
    type(key, saved);
    expect(input(key).classList.contains("field-dirty")).toBe(false);
    expect(dirtyMark()).toBeNull();
    expect(saveButton().disabled).toBe(true);
  });

  it("the auto-save switch and a mode choice carry the changed tag until they are set back", async () => {
    backend();
    await mount();
    fireEvent.click(input("auto_save"));
    expect(input("auto_save").checked).toBe(false);
    expect(q(".toggle-cell .field-changed-tag")!.textContent).toBe("변경됨");
    fireEvent.click(input("auto_save"));
    expect(q(".field-changed-tag")).toBeNull();

    fireEvent.click(q('input[value="both"]')!);
    const tags = document.querySelectorAll(".mode-option .field-changed-tag");
    expect(tags).toHaveLength(1);
    expect(tags[0]!.closest("label")!.textContent).toContain("병렬 처리");
    fireEvent.click(q('input[value="local"]')!);
    expect(q(".field-changed-tag")).toBeNull();
    expect(dirtyMark()).toBeNull();
  });

  it("theme: light previews at once, back to dark leaves the screen clean and the window dark", async () => {
    backend();
    await mount();
    const heard: unknown[] = [];
    const onChange = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(THEME_CHANGE_EVENT, onChange);
    fireEvent.click(themeButton("light"));
    expect(theme()).toBe("light");
    expect(themeButton("light").classList.contains("active")).toBe(true);
    expect(themeButton("dark").classList.contains("active")).toBe(false);
    expect(dirtyMark()).not.toBeNull();
    fireEvent.click(themeButton("dark"));
    expect(theme()).toBe("dark");
    expect(dirtyMark()).toBeNull();
    expect(heard).toEqual(["light", "dark"]);
    window.removeEventListener(THEME_CHANGE_EVENT, onChange);
  });

  it("an unsaved theme preview stays applied after the screen is left", async () => {
    backend();
    const view = await mount();
    fireEvent.click(themeButton("light"));
    view.unmount();
    expect(theme()).toBe("light");
  });

  it("revert brings back the saved copy and re-applies its theme, sending nothing", async () => {
    const b = backend({ ...SEEDED, theme: "light" });
    await mount();
    fireEvent.click(themeButton("dark"));
    type("save_path", "/tmp/x");
    expect(theme()).toBe("dark");
    fireEvent.click(revertButton());
    expect(theme()).toBe("light");
    expect(input("save_path").value).toBe("");
    expect(dirtyMark()).toBeNull();
    expect(b.fake.callsOf("set_setting")).toEqual([]);
  });

  it("no processing_mode row shows local; server with an empty address warns at once", async () => {
    backend();
    await mount();
    const warning = () => screen.queryByText("⚠️ 서버 파싱 모드는 아래 클라우드 동기화 API URL 설정이 필요합니다.");
    expect((q('input[value="local"]') as HTMLInputElement).checked).toBe(true);
    expect(warning()).toBeNull();
    fireEvent.click(q('input[value="server"]')!);
    expect(warning()).not.toBeNull();
    type("cloud_api_url", "https://api.example.com");
    expect(warning()).toBeNull();
  });

  it("the VID field refuses a fifth character; no check of the characters", async () => {
    backend();
    await mount();
    vi.useRealTimers();
    const user = userEvent.setup();
    await user.clear(input("device_vid"));
    await user.type(input("device_vid"), "zz83A");
    expect(input("device_vid").value).toBe("zz83");
  });

  it("the cloud key is masked, not offered for completion, and never written to the console", async () => {
    const b = backend();
    b.refused.add("cloud_api_key");
    const logged: unknown[] = [];
    for (const level of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => logged.push(...args));
    }
    await mount();
    expect(input("cloud_api_key").type).toBe("password");
    expect(input("cloud_api_key").getAttribute("autocomplete")).toBe("off");
    expect(input("cloud_api_key").placeholder).toBe("kx_…");
    type("cloud_api_key", "kx_top-secret-7");
    await save();
    expect(q(".error-badge")).not.toBeNull();
    expect(JSON.stringify(logged.map(String))).not.toContain("top-secret");
  });

  it("settings the screen does not edit pass through and are never sent", async () => {
    const b = backend({ ...SEEDED, language: "en", extra_key: "kept" });
    await mount();
    type("save_path", "/runs");
    await save();
    expect(b.fake.callsOf("set_setting")).toEqual([{ key: "save_path", value: "/runs" }]);
    expect(dirtyMark()).toBeNull();
  });
});

describe("SettingsPage saving", () => {
  it.each([
    ["one changed key", [["save_path", "/runs"]]],
    [
      "three changed keys",
      [
        ["save_path", "/runs"],
        ["sidecar_port", "18001"],
        ["device_vid", "0483"],
      ],
    ],
  ])("%s: one set_setting each, all at once; then clean with the saved badge", async (_, edits) => {
    const b = backend();
    const writes = b.fake.defer("set_setting");
    await mount();
    for (const [key, value] of edits) type(key!, value!);
    await save();
    // Every request has gone out before any answer came back.
    expect(b.fake.callsOf("set_setting")).toEqual(edits.map(([key, value]) => ({ key, value })));
    expect(saveButton().textContent).toBe("저장 중...");
    expect(saveButton().disabled).toBe(true);
    expect(revertButton().disabled).toBe(true);
    // Answered in the reverse order of sending: the outcome does not depend on it.
    await act(async () => {
      for (let i = writes.count - 1; i >= 0; i--) writes.resolve(i, null);
    });
    expect(saveButton().textContent).toBe("💾 설정 저장");
    expect(q(".saved-badge")!.textContent).toBe("✓ 저장 완료");
    expect(dirtyMark()).toBeNull();
    expect(document.querySelectorAll(".field-dirty")).toHaveLength(0);
    await advance(2499);
    expect(q(".saved-badge")).not.toBeNull();
    await advance(1);
    expect(q(".saved-badge")).toBeNull();
  });

  it("partial failure: the written key moves into the saved copy, the failed one stays marked", async () => {
    const b = backend();
    b.refused.add("save_path");
    await mount();
    fireEvent.click(themeButton("light"));
    type("save_path", "/runs");
    await save();
    expect(b.db.theme).toBe("light");
    expect(q(".error-badge")!.textContent).toBe("✕ 저장 실패");
    expect(input("save_path").classList.contains("field-dirty")).toBe(true);
    expect(dirtyMark()).not.toBeNull();

    // Revert returns to what the database holds: the light theme stays, the path goes back.
    fireEvent.click(revertButton());
    expect(theme()).toBe("light");
    expect(themeButton("light").classList.contains("active")).toBe(true);
    expect(input("save_path").value).toBe("");
    expect(dirtyMark()).toBeNull();

    // The next save sends only what is still unsaved.
    b.refused.clear();
    type("save_path", "/runs");
    await save();
    expect(b.fake.callsOf("set_setting").slice(2)).toEqual([{ key: "save_path", value: "/runs" }]);
    expect(q(".saved-badge")).not.toBeNull();
    expect(q(".error-badge")).toBeNull();
  });

  it("a newer save's badge is not cut short by the earlier save's timer", async () => {
    const b = backend();
    await mount();
    type("save_path", "/a");
    await save();
    await advance(2000);
    b.refused.add("save_path");
    type("save_path", "/b");
    await save();
    expect(q(".error-badge")).not.toBeNull();
    await advance(1000); // past the first save's 2,500 ms
    expect(q(".error-badge")).not.toBeNull();
    await advance(1500);
    expect(q(".error-badge")).toBeNull();
  });

  it("edits made while a save runs stay unsaved afterwards", async () => {
    const b = backend();
    const writes = b.fake.defer("set_setting");
    await mount();
    type("save_path", "/a");
    await save();
    type("save_path", "/b");
    await act(async () => writes.resolve(0, null));
    expect(input("save_path").value).toBe("/b");
    expect(input("save_path").classList.contains("field-dirty")).toBe(true);
    fireEvent.click(revertButton());
    expect(input("save_path").value).toBe("/a");
  });

  it("saving a cloud address and key reads the sync status again", async () => {
    const b = backend(SEEDED, { pending: 2, configured: false });
    b.fake.on("set_setting", ({ key, value }) => {
      b.db[String(key)] = String(value);
      b.status.configured = b.db.cloud_api_url !== "" && b.db.cloud_api_key !== "";
      return null;
    });
    await mount();
    expect(screen.getByText("미설정 (로컬 전용)")).toBeTruthy();
    expect((screen.getByText("☁ 지금 동기화") as HTMLButtonElement).disabled).toBe(true);
    type("cloud_api_url", "http://127.0.0.1:9");
    type("cloud_api_key", "kx_1");
    await save();
    expect(b.fake.callsOf("get_sync_status")).toHaveLength(2);
    expect(screen.getByText("연결 설정됨")).toBeTruthy();
    expect(q(".sync-status-row .status-dot")!.classList.contains("online")).toBe(true);
    expect((screen.getByText("☁ 지금 동기화") as HTMLButtonElement).disabled).toBe(false);

    // Other keys leave the status alone.
    type("save_path", "/runs");
    await save();
    expect(b.fake.callsOf("get_sync_status")).toHaveLength(2);
  });
});

describe("SettingsPage manual sync", () => {
  const syncButton = () => q(".sync-btn") as HTMLButtonElement;

  it.each([
    ["3 delivered", { reply: 3 as number | null, after: 0 }, "✓ 3건 동기화 완료"],
    ["nothing delivered, nothing waiting", { reply: 0, after: 0 }, "동기화할 데이터 없음"],
    ["nothing delivered while 2 wait", { reply: 0, after: 2 }, "✕ 동기화 실패"],
    ["the upload refused", { reply: null, after: 2 }, "✕ 동기화 실패"],
  ])("%s", async (_, { reply, after }, message) => {
    const b = backend(SEEDED, { pending: 3, configured: true });
    const upload = b.fake.defer("sync_to_cloud");
    await mount();
    expect(q(".sync-status-row .dirty-badge")!.textContent).toBe("대기 3건");
    fireEvent.click(syncButton());
    await advance(0);
    expect(syncButton().textContent).toBe("동기화 중...");
    expect(syncButton().disabled).toBe(true);
    b.status.pending = after;
    await act(async () => {
      if (reply === null) upload.reject(0, "poisoned lock: another task failed inside");
      else upload.resolve(0, reply);
    });
    expect(q(".sync-msg")!.textContent).toBe(message);
    // A failure is drawn in the error colour, the other outcomes in green.
    expect(q(".sync-msg")!.classList.contains("msg-error")).toBe(message === "✕ 동기화 실패");
    expect(syncButton().textContent).toBe("☁ 지금 동기화");
    expect(syncButton().disabled).toBe(false);
    // A refused upload leaves the status as it was; otherwise it is read again.
    expect(q(".sync-status-row .dirty-badge")?.textContent).toBe(reply === null ? "대기 3건" : after ? `대기 ${after}건` : undefined);
    await advance(2999);
    expect(q(".sync-msg")).not.toBeNull();
    await advance(1);
    expect(q(".sync-msg")).toBeNull();
  });

  it("a status read that fails after the upload reports the failure", async () => {
    const b = backend(SEEDED, { pending: 1, configured: true });
    b.fake.reply("sync_to_cloud", 1);
    await mount();
    b.fake.refuse("get_sync_status", "poisoned lock: another task failed inside");
    fireEvent.click(syncButton());
    await advance(0);
    expect(q(".sync-msg")!.textContent).toBe("✕ 동기화 실패");
    expect(q(".sync-status-row .dirty-badge")!.textContent).toBe("대기 1건");
  });

  it("a newer sync message is not cut short by the earlier one's timer", async () => {
    const b = backend(SEEDED, { pending: 0, configured: true });
    b.fake.reply("sync_to_cloud", 0);
    await mount();
    fireEvent.click(syncButton());
    await advance(2000);
    b.fake.reply("sync_to_cloud", 4);
    fireEvent.click(syncButton());
    await advance(0);
    expect(q(".sync-msg")!.textContent).toBe("✓ 4건 동기화 완료");
    await advance(1500);
    expect(q(".sync-msg")!.textContent).toBe("✓ 4건 동기화 완료");
    await advance(1500);
    expect(q(".sync-msg")).toBeNull();
  });

  it("not configured: the button is disabled and the row says so", async () => {
    const b = backend(SEEDED, { pending: 0, configured: false });
    await mount();
    expect(q(".sync-status-row")!.textContent).toContain("미설정 (로컬 전용)");
    expect(q(".sync-status-row .status-dot")!.classList.contains("offline")).toBe(true);
    expect(q(".sync-status-row .dirty-badge")).toBeNull();
    expect(syncButton().disabled).toBe(true);
    fireEvent.click(syncButton());
    await advance(0);
    expect(b.fake.callsOf("sync_to_cloud")).toEqual([]);
  });
});

describe("SettingsPage information", () => {
  it("every link goes to the system's browser: target _blank and an outside address", async () => {
    backend();
    await mount();
    const links = [...document.querySelectorAll("a")];
    expect(links.map((a) => a.textContent)).toEqual(["⬇ kalvex_0.1.0_amd64.deb 다운로드", "example.com →", "문의하기 →"]);
    for (const link of links) {
      expect(link.className).toBe("link-btn");
      expect(externalLinkTarget(link)).toBe(link.getAttribute("href"));
      expect(new URL(link.href).hostname.endsWith("example.com")).toBe(true);
    }
  });

  it("the about rows show what the window reports", async () => {
    window.__KALVEX_ABOUT__ = { platform: "Linux · WebKitGTK 2.50", db_path: "/home/u/.local/share/com.kalvex.app/kalvex.db" };
    backend();
    await mount();
    const rows = [...document.querySelectorAll(".settings-section:last-child .info-row")].map((r) => [
      r.children[0]!.textContent,
      r.children[1]!.textContent,
    ]);
    expect(rows).toEqual([
      ["버전", "0.1.0"],
      ["플랫폼", "Linux · WebKitGTK 2.50"],
      ["DB 경로", "/home/u/.local/share/com.kalvex.app/kalvex.db"],
    ]);
  });

  it("outside the window the platform comes from the user agent and the path is unknown", async () => {
    vi.spyOn(window.navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15");
    backend();
    await mount();
    const values = [...document.querySelectorAll(".settings-section:last-child .info-value")].map((v) => v.textContent);
    expect(values).toEqual(["0.1.0", "Linux", "—"]);
  });

  it("shows the English texts when English is chosen", async () => {
    backend(SEEDED, { pending: 2, configured: true });
    window.localStorage.setItem("kalvex_lang", "en");
    await mount();
    type("save_path", "/runs");
    expect(q(".settings-header h1")!.textContent).toBe("Settings");
    expect(dirtyMark()!.textContent).toBe("● Unsaved changes");
    expect(q(".sync-state")!.textContent).toBe("Configured");
    expect(q(".sync-status-row .dirty-badge")!.textContent).toBe("2 pending");
  });
});
