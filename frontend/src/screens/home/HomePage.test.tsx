import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MeasurementSummary } from "../../analysis/week";
import { setTransport } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";
import { FakeSidecar } from "../../sidecar/fake-sidecar";
import { renderWithProviders } from "../../test-support/render";
import { formatShortDateTime } from "./format";
import { HomePage } from "./HomePage";

const DAY = 24 * 60 * 60 * 1000;
const iso = (msAgo: number) => new Date(Date.now() - msAgo).toISOString();

function row(i: number, over: Partial<MeasurementSummary> = {}): MeasurementSummary {
  return {
    id: `m-${i}`,
    started_at: iso(i * DAY),
    stopped_at: null,
    frame_count: 500 + i,
    notes: null,
    thermal_conductivity: 0.34 + i / 1000,
    uncertainty: 0.002,
    r_squared: 0.9991,
    ...over,
  };
}

let fake: FakeTransport;
beforeEach(() => {
  // No usable port unless a test gives one: the health check fails at once, without the network.
  fake = new FakeTransport()
    .reply("get_all_settings", { sidecar_port: "abc" })
    .reply("list_measurements", [])
    .reply("get_sync_status", { pending: 0, configured: false });
  setTransport(fake);
});

async function mount(onNavigate = vi.fn()) {
  const view = renderWithProviders(<HomePage onNavigate={onNavigate} />);
  await act(async () => {});
  return { ...view, onNavigate };
}

const text = (selector: string) => document.querySelector(selector)?.textContent;
const rows = () => [...document.querySelectorAll(".recent-table tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
const statusValues = () => [...document.querySelectorAll(".status-row")].map((r) => [r.querySelector(".status-dot")!.className, r.querySelector(".status-row-value")!.textContent]);

describe("HomePage", () => {
  it("with no measurement: the empty lines; three commands and nothing more", async () => {
    await mount();
    expect(text(".home-week .card-line")).toBe("최근 7일간 분석된 측정 없음");
    expect(text(".home-recent .card-line")).toBe("저장된 측정 기록 없음");
    expect(fake.calls.map((c) => c.cmd).sort()).toEqual(["get_all_settings", "get_sync_status", "list_measurements"]);
  });

  it("12 measurements: the five newest in the table, the week counting those of 7 days with a λ", async () => {
    const list = Array.from({ length: 12 }, (_, i) => row(i));
    list[2] = row(2, { thermal_conductivity: null, r_squared: null, uncertainty: null });
    fake.reply("list_measurements", list);
    await mount();
    const shown = rows();
    expect(shown).toHaveLength(5);
    expect(shown.map((r) => r[3])).toEqual(["500", "501", "502", "503", "504"]);
    // Days 0–6 are within the week (7 rows), less the one without a λ.
    const figures = [...document.querySelectorAll(".week-value")].map((e) => e.textContent);
    expect(figures[0]).toBe("6");
    expect(figures[1]).toBe(((0.34 + 0.341 + 0.343 + 0.344 + 0.345 + 0.346) / 6).toFixed(3));
    // The row without a result: dashes and no badge.
    expect(shown[2]!.slice(1, 3)).toEqual(["—", "—"]);
    expect(document.querySelectorAll(".recent-table tbody tr")[2]!.querySelector(".quality-badge")).toBeNull();
  });

  it.each([
    [0.9985, "✅ 우수", "q-good"],
    [0.995, "⚠️ 주의", "q-warn"],
    [0.95, "❌ 불량", "q-bad"],
  ])("R² %s gives the badge %s", async (r2, label, cls) => {
    fake.reply("list_measurements", [row(0, { r_squared: r2 })]);
    await mount();
    const badge = document.querySelector(".quality-badge")!;
    expect([badge.textContent, badge.classList.contains(cls)]).toEqual([label, true]);
    expect(rows()[0]![2]).toBe(r2.toFixed(4));
  });

  it.each([
    // The colour follows the unrounded CV: 2.96 shows as 3.0 and is still below 3.
    [[0.9704, 1.0296], "3.0%", "good"],
    [[0.97, 1.03], "3.0%", "caution"],
  ])("week CV of %j shows %s (%s)", async (values, shown, tone) => {
    fake.reply("list_measurements", values.map((k, i) => row(i, { thermal_conductivity: k })));
    await mount();
    const cv = document.querySelectorAll(".week-value")[2]!;
    expect([cv.textContent, cv.classList.contains(tone)]).toEqual([shown, true]);
  });

  it("a stored λ too large for the spread shows its mean in exponent form and the CV as a dash", async () => {
    fake.reply("list_measurements", [row(0, { thermal_conductivity: 1e308 }), row(1, { thermal_conductivity: 0.5 })]);
    await mount();
    const figures = [...document.querySelectorAll(".week-value")];
    expect(figures.map((f) => f.textContent)).toEqual(["2", "5.000e+307", "—"]);
    expect(figures[2]!.className).toBe("week-value");
  });

  it.each([
    [{ configured: true, pending: 3 }, ["status-dot online", "연결됨 (대기 3건)"], false],
    [{ configured: true, pending: 0 }, ["status-dot online", "연결됨"], false],
    [{ configured: false, pending: 0 }, ["status-dot offline", "미설정"], true],
    ["refused", ["status-dot offline", "미설정"], true],
  ])("sync status %j", async (status, cloudRow, link) => {
    if (status === "refused") fake.refuse("get_sync_status", "poisoned lock: another task failed inside");
    else fake.reply("get_sync_status", status);
    const { onNavigate } = await mount();
    expect(statusValues()[2]).toEqual(cloudRow);
    const setup = screen.queryByText("클라우드 설정하기 →");
    expect(setup !== null).toBe(link);
    if (setup) {
      fireEvent.click(setup);
      expect(onNavigate).toHaveBeenLastCalledWith("settings");
    }
  });

  it("the instrument is never connected; the sidecar reads checking, then running on the configured port", async () => {
    const sidecar = await new FakeSidecar().route("/health", { json: { ok: true, data: {} }, delayMs: 100 }).start();
    try {
      fake.reply("get_all_settings", { sidecar_port: String(sidecar.port) });
      await mount();
      expect(statusValues()[0]).toEqual(["status-dot offline", "연결 안 됨"]);
      expect(statusValues()[1]).toEqual(["status-dot offline", "확인 중..."]);
      await waitFor(() => expect(statusValues()[1]).toEqual(["status-dot online", "실행 중"]));
      expect(sidecar.requests.map((r) => [r.method, r.path])).toEqual([["GET", "/health"]]);
    } finally {
      await sidecar.stop();
    }
  });

  it("a sidecar answering with an error status, or none at the port, is not running", async () => {
    const sidecar = await new FakeSidecar().route("/health", { status: 503, json: {} }).start();
    try {
      fake.reply("get_all_settings", { sidecar_port: String(sidecar.port) });
      await mount();
      await waitFor(() => expect(statusValues()[1]).toEqual(["status-dot offline", "실행 안 됨"]));
    } finally {
      await sidecar.stop();
    }
  });

  it("a failed list: no recent measurement, and the week card stays at loading instead of claiming none", async () => {
    const list = fake.defer("list_measurements");
    await mount();
    expect(text(".home-week .card-line")).toBe("불러오는 중...");
    await act(async () => list.reject(0, "database is locked"));
    expect(text(".home-week .card-line")).toBe("불러오는 중...");
    expect(text(".home-recent .card-line")).toBe("저장된 측정 기록 없음");
    expect(document.querySelector(".week-figures")).toBeNull();
  });

  it("replies after leaving the screen are dropped: a late settings reply starts no sidecar check", async () => {
    const sidecar = await new FakeSidecar().route("/health", { json: { ok: true, data: {} } }).start();
    try {
      const settings = fake.defer("get_all_settings");
      const view = await mount();
      view.unmount();
      await act(async () => settings.resolve(0, { sidecar_port: String(sidecar.port) }));
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(sidecar.requests).toEqual([]);
    } finally {
      await sidecar.stop();
    }
  });

  it("every action and link goes to its screen", async () => {
    fake.reply("list_measurements", [row(0)]);
    const { onNavigate } = await mount();
    const targets: [string, string][] = [
      ["📊 측정 시작", "measure"],
      ["새 측정", "measure"],
      ["측정 이력", "history"],
      ["레시피 관리", "recipe"],
      ["AI 보고서 · 알고리즘", "algorithm"],
      ["전체 이력 →", "history"],
    ];
    for (const [label, target] of targets) {
      fireEvent.click(screen.getByText(label));
      expect(onNavigate).toHaveBeenLastCalledWith(target);
    }
    fireEvent.click(document.querySelector(".recent-table tbody tr")!);
    expect(onNavigate).toHaveBeenLastCalledWith("history");
    expect(text(".home-title")).toBe("Kalvex");
  });
});

describe("formatShortDateTime", () => {
  let zone: string | undefined;
  beforeEach(() => {
    zone = process.env.TZ;
    // Nine hours ahead of UTC, without summer time.
    process.env.TZ = "Etc/GMT-9";
  });
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ["2026-12-14T10:05:00.000Z", "12/14 19:05"],
    ["2026-03-01T00:30:00.000Z", "3/1 09:30"],
    // SQLite's own form carries no zone and is UTC too.
    ["2026-12-14 10:05:00", "12/14 19:05"],
    ["2026-03-01 00:30:00", "3/1 09:30"],
    ["2026-12-31T20:00:00Z", "1/1 05:00"],
    ["not a date", "—"],
    ["", "—"],
  ])("%s → %s", (stored, shown) => {
    expect(new Date(0).getTimezoneOffset()).toBe(-540);
    expect(formatShortDateTime(stored)).toBe(shown);
  });
});
