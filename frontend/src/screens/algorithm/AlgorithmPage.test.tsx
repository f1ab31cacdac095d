import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge/bridge";
import { FakeTransport } from "../../bridge/fake-transport";
import { FakeSidecar, type Route } from "../../sidecar/fake-sidecar";
import { renderWithProviders } from "../../test-support/render";
import { AlgorithmPage } from "./AlgorithmPage";

const HEALTH = { ok: true, data: { algorithm_version: "2.1.0", uptime_sec: 3605.6, status: "thw" } };
const SCHEMA = {
  ok: true,
  data: { parser_name: "thw", parser_version: "1.2", device_type: "THW-1", fields: [{ label: "온도", unit: "°C" }, { label: "전류", unit: "mA" }] },
};

let fake: FakeTransport;
let sidecar: FakeSidecar | null = null;
beforeEach(() => {
  // No usable port unless a test starts a sidecar: every request fails at once, offline.
  fake = new FakeTransport().reply("get_all_settings", { sidecar_port: "abc" }).reply("list_parsers", []);
  setTransport(fake);
});
afterEach(async () => {
  await sidecar?.stop();
  sidecar = null;
});

/** A sidecar on loopback with the given routes; the screen is pointed at its port. */
async function startSidecar(routes: Record<string, Route>) {
  sidecar = new FakeSidecar();
  for (const [path, route] of Object.entries(routes)) sidecar.route(path, route);
  await sidecar.start();
  fake.reply("get_all_settings", { sidecar_port: String(sidecar.port) });
  return sidecar;
}

async function mount() {
  const view = renderWithProviders(<AlgorithmPage />);
  await act(async () => {});
  return view;
}

const $ = (selector: string) => document.querySelector(selector);
const text = (selector: string) => $(selector)?.textContent ?? null;
const button = (label: string) => screen.getByText(label, { selector: "button" }) as HTMLButtonElement;
const infoRows = (selector: string) => [...document.querySelectorAll(`${selector} .info-row`)].map((r) => [...r.children].map((c) => c.textContent));
const waitOnline = () => waitFor(() => expect(text(".status-label")).toBe("실행 중"));

describe("sidecar status", () => {
  it.each([
    ["no usable port", "abc", ":—"],
    ["nothing on the port", "1", ":1"],
    ["no setting", undefined, ":18000"],
  ])("offline (%s): the start guide, the sidecar's buttons disabled, the request form still opens", async (_name, port, shownPort) => {
    fake.reply("get_all_settings", port === undefined ? {} : { sidecar_port: port });
    await mount();
    await waitFor(() => expect(button("새로고침").disabled).toBe(false));
    expect([text(".status-label"), text(".status-port"), $(".status-dot")!.className]).toEqual(["연결 안 됨", shownPort, "status-dot offline"]);
    expect(text(".sidecar-guide h2")).toBe("사이드카 시작 방법");
    expect([...document.querySelectorAll(".code-guide code")].map((c) => c.textContent)).toHaveLength(3);
    expect(["🔄 알고리즘 리로드", "📐 파라미터 추천 계산", "🔄 파서 교체 적용"].map((l) => button(l).disabled)).toEqual([true, true, true]);
    expect($(".sidecar-info")).toBeNull();
    fireEvent.click(button("🛠 파서 개발 의뢰"));
    expect($(".dev-modal")).not.toBeNull();
  });

  it("online: the three facts, no guide, the buttons enabled", async () => {
    const s = await startSidecar({ "/health": { json: HEALTH } });
    await mount();
    await waitOnline();
    expect(text(".status-port")).toBe(`:${s.port}`);
    expect(infoRows(".sidecar-info")).toEqual([
      ["알고리즘 버전", "2.1.0"],
      ["업타임", "3606 초"],
      ["파서", "thw"],
    ]);
    expect($(".sidecar-guide")).toBeNull();
    expect(["🔄 알고리즘 리로드", "📐 파라미터 추천 계산", "🔄 파서 교체 적용"].map((l) => button(l).disabled)).toEqual([false, false, false]);
  });

  it.each([
    ["figures of the wrong type", { algorithm_version: 2, uptime_sec: "12", status: null }],
    ["no figures at all", {}],
  ])("a health reply with %s shows dashes, not a broken screen", async (_name, data) => {
    await startSidecar({ "/health": { json: { ok: true, data } } });
    await mount();
    await waitOnline();
    expect(infoRows(".sidecar-info")).toEqual([
      ["알고리즘 버전", "—"],
      ["업타임", "— 초"],
      ["파서", "—"],
    ]);
  });

  it("the refresh button finds a sidecar started later, and shows checking meanwhile", async () => {
    const s = await startSidecar({ "/health": { status: 503, json: {} } });
    await mount();
    await waitFor(() => expect(s.requests).toHaveLength(2)); // health and schema
    expect(text(".status-label")).toBe("연결 안 됨");
    s.route("/health", { json: HEALTH, delayMs: 100 });
    fireEvent.click(button("새로고침"));
    expect(button("확인 중...").disabled).toBe(true);
    await waitOnline();
    expect(button("새로고침").disabled).toBe(false);
  });

  it("the check at mount leaves the refresh button as it is; a click starts a status check at once", async () => {
    const s = await startSidecar({ "/health": { json: HEALTH, delayMs: 300 } });
    await mount();
    await waitFor(() => expect(s.requests.some((r) => r.path === "/health")).toBe(true));
    expect(text(".status-label")).toBe("연결 안 됨");
    expect(button("새로고침").disabled).toBe(false);
    fireEvent.click(button("새로고침"));
    expect(button("확인 중...").disabled).toBe(true);
    await waitOnline();
    await waitFor(() => expect(button("새로고침").disabled).toBe(false));
  });

  it("a sidecar that never answers ends the check within the time limit", async () => {
    const s = await startSidecar({ "/health": { json: HEALTH } });
    await mount();
    await waitOnline();
    s.route("/health", "hang");
    // The page's own clock is a test clock: the limit is met to the millisecond on any machine.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const seen = s.requests.length;
      fireEvent.click(button("새로고침"));
      expect(button("확인 중...")).toBeTruthy();
      // Once the sidecar has the request, its time limit is running.
      while (s.requests.length === seen) await act(() => new Promise((r) => setImmediate(r)));
      await act(async () => vi.advanceTimersByTime(2999));
      expect(button("확인 중...")).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(1));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(button("새로고침").disabled).toBe(false));
    expect(text(".status-label")).toBe("연결 안 됨");
  });

  it("a rejected settings read: offline at 18000, no health check", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.refuse("get_all_settings", "database is locked");
    await mount();
    expect([text(".status-label"), text(".status-port")]).toEqual(["연결 안 됨", ":18000"]);
    expect(error).toHaveBeenCalled();
  });
});

describe("hot reload", () => {
  it.each([
    ["a new version", { json: { ok: true, data: { algorithm_version: "2.2.0" } } }, "✓ v2.2.0"],
    ["an error status", { status: 500, json: { ok: true, data: { algorithm_version: "2.2.0" } } }, "❌"],
    ["no version in the reply", { json: { ok: true, data: {} } }, "❌"],
    ["ok false", { json: { ok: false } }, "❌"],
  ])("%s → %s, then a status check", async (_name, route, message) => {
    const s = await startSidecar({ "/health": { json: HEALTH }, "/reload-algorithm": route as Route });
    await mount();
    await waitOnline();
    fireEvent.click(button("🔄 알고리즘 리로드"));
    await waitFor(() => expect(text(".reload-msg")).toBe(message));
    await waitFor(() => expect(button("🔄 알고리즘 리로드").disabled).toBe(false));
    expect(s.requests.filter((r) => r.path === "/health")).toHaveLength(2);
    expect(s.requests.find((r) => r.path === "/reload-algorithm")).toMatchObject({ method: "POST", body: undefined });
  });
});

describe("parameter advisor", () => {
  async function adviseWith(route: Route, edit?: () => void) {
    const s = await startSidecar({ "/health": { json: HEALTH }, "/algorithm/advise-parameters": route });
    await mount();
    await waitOnline();
    edit?.();
    fireEvent.click(button("📐 파라미터 추천 계산"));
    await waitFor(() => expect(button("📐 파라미터 추천 계산").disabled).toBe(false));
    return s.requests.find((r) => r.path === "/algorithm/advise-parameters")!;
  }

  it("sends the form with target_delta_T, an emptied field as null; shows the advice", async () => {
    const data = {
      current_ma: 950,
      duration_sec: 4,
      sample_rate_hz: 100,
      expected_delta_t_min: 0.41234,
      expected_delta_t_max: 1.2,
      convection_warning: true,
      explanation: "첫 줄\n둘째 줄",
    };
    const sent = await adviseWith({ json: { ok: true, data } }, () => {
      fireEvent.change(document.querySelector('input[name="lambda_max"]')!, { target: { value: "" } });
      fireEvent.change(document.querySelector('input[name="target_delta_t"]')!, { target: { value: "2.5" } });
      fireEvent.change(document.querySelector('select[name="sample_state"]')!, { target: { value: "liquid" } });
    });
    expect(sent.body).toEqual({ lambda_min: 0.1, lambda_max: null, target_delta_T: 2.5, sample_state: "liquid" });
    expect(infoRows(".advice-result")).toEqual([
      ["권장 전류", "950 mA"],
      ["측정 시간", "4 초"],
      ["샘플링 속도", "100 Hz"],
      ["예상 ΔT 범위", "0.412 ~ 1.200 °C"],
    ]);
    expect(text(".advise-warning")).toBe("⚠️ 액체 시료에서 측정 시간이 길 경우 대류 오차가 발생할 수 있습니다.");
    expect(text(".advise-explanation")).toBe("첫 줄\n둘째 줄");
  });

  it("a malformed advice shows dashes for its missing figures and no warning", async () => {
    await adviseWith({ json: { ok: true, data: { current_ma: "950", expected_delta_t_max: 0.5, convection_warning: "yes", explanation: 7 } } });
    expect(infoRows(".advice-result")).toEqual([
      ["권장 전류", "— mA"],
      ["측정 시간", "— 초"],
      ["샘플링 속도", "— Hz"],
      ["예상 ΔT 범위", "— ~ 0.500 °C"],
    ]);
    expect($(".advise-warning")).toBeNull();
    expect($(".advise-explanation")).toBeNull();
  });

  it.each([
    ["an error status", { status: 422, json: { ok: false, detail: "bad" } }, "❌"],
    ["ok false with a detail", { json: { ok: false, detail: "λ_min > λ_max" } }, "λ_min > λ_max"],
    ["ok false without a detail", { json: { ok: false } }, "❌"],
    ["data that is no object", { json: { ok: true, data: [1] } }, "❌"],
    ["a reply that is not JSON", { text: "<html>" }, "연결 안 됨"],
  ])("%s → %s", async (_name, route, error) => {
    await adviseWith(route as Route);
    expect(text(".advise-error")).toBe(error);
    expect($(".advice-result")).toBeNull();
  });
});

describe("parsers", () => {
  it.each<[string, unknown, string[], string]>([
    ["an empty list", [], ["thw (기본)"], "thw"],
    ["a refused list", "refuse", ["thw (기본)"], "thw"],
    ["names with thw", ["fast", "thw", "zz"], ["fast", "thw", "zz"], "thw"],
    ["names without thw", ["fast", "zz"], ["fast", "zz"], "fast"],
    ["a reply that is no list of names", [1, "x"], ["thw (기본)"], "thw"],
  ])("%s: the entries shown, and the chosen one is the one applied", async (_name, names, labels, applied) => {
    if (names === "refuse") fake.refuse("list_parsers", "no folder");
    else fake.reply("list_parsers", names);
    const s = await startSidecar({
      "/health": { json: HEALTH },
      "/reload-parser": { json: { ok: true, data: { parser_name: applied, parser_version: "1.0", schema: SCHEMA.data } } },
    });
    await mount();
    await waitOnline();
    const select = $(".parser-select") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(labels);
    expect(select.value).toBe(applied);
    fireEvent.click(button("🔄 파서 교체 적용"));
    await waitFor(() => expect(text(".parser-msg")).toBe(`✓ ${applied} v1.0`));
    expect(s.requests.find((r) => r.path === "/reload-parser")!.body).toEqual({ parser_name: applied });
  });

  it("picking an entry applies it; a refusal shows its detail and keeps the schema", async () => {
    fake.reply("list_parsers", ["thw", "other"]);
    const s = await startSidecar({ "/health": { json: HEALTH }, "/schema": { json: SCHEMA }, "/reload-parser": { json: { ok: false, detail: "not found" } } });
    await mount();
    await waitOnline();
    await waitFor(() => expect($(".parser-schema")).not.toBeNull());
    fireEvent.change($(".parser-select")!, { target: { value: "other" } });
    fireEvent.click(button("🔄 파서 교체 적용"));
    await waitFor(() => expect(text(".parser-msg")).toBe("❌ not found"));
    expect(s.requests.find((r) => r.path === "/reload-parser")!.body).toEqual({ parser_name: "other" });
    expect(infoRows(".parser-schema")[0]).toEqual(["파서명", "thw v1.2"]);
  });

  it.each([
    ["two fields in reply order", SCHEMA.data, ["thw v1.2", "THW-1", "온도(°C), 전류(mA)"]],
    ["no fields", { ...SCHEMA.data, fields: [] }, ["thw v1.2", "THW-1", ""]],
    ["mistyped figures", { parser_name: 3, fields: [{ label: "온도" }] }, ["— v—", "—", "—"]],
  ])("schema with %s", async (_name, data, values) => {
    await startSidecar({ "/health": { json: HEALTH }, "/schema": { json: { ok: true, data } } });
    await mount();
    await waitFor(() => expect($(".parser-schema")).not.toBeNull());
    expect(infoRows(".parser-schema").map((r) => r[1])).toEqual(values);
  });
});

describe("algorithm source", () => {
  let confirm: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    confirm = vi.fn(() => true);
    vi.stubGlobal("confirm", confirm);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  const toolbar = (label: string) => screen.getByText(label, { selector: ".source-toolbar button" });
  const editor = () => $(".source-editor") as HTMLTextAreaElement | null;
  const modalEditor = () => $(".source-editor-modal") as HTMLTextAreaElement | null;

  async function openSource() {
    fireEvent.click(button("📄 소스 코드 열기"));
    await waitFor(() => expect($(".source-toolbar")).not.toBeNull());
  }

  // With no file to be found the back end refuses the write too; a file that is not UTF-8 is
  // there, and the typed text replaces it once the user has confirmed.
  it.each<[string, string, string | null, string]>([
    ["missing", "thermal_calc.py를 찾을 수 없습니다", "thermal_calc.py를 찾을 수 없습니다", "❌ thermal_calc.py를 찾을 수 없습니다"],
    ["not UTF-8", "stream did not contain valid UTF-8", null, "✓ 사이드카 미연결 시 파일만 저장"],
  ])("a file %s: the error in place of the inline editor without a save bar; the dialog an empty editor that saves", async (_name, error, writeError, outcome) => {
    fake.refuse("read_algorithm_source", error);
    if (writeError === null) fake.reply("write_algorithm_source", null);
    else fake.refuse("write_algorithm_source", writeError);
    await mount();
    await openSource();
    expect(text(".source-load-err")).toBe(error);
    expect(editor()).toBeNull();
    expect(screen.queryByText("💾 저장 + 리로드")).toBeNull();

    fireEvent.click(button("⛶ 크게 보기"));
    expect($(".source-modal .source-load-err")).toBeNull();
    expect(modalEditor()!.value).toBe("");
    const save = () => screen.getByText("💾 저장 + 리로드", { selector: ".source-modal-footer button" });
    expect(text(".source-modal .source-offline-note")).toBe("사이드카 미연결 시 파일만 저장");
    // Nothing typed yet: nothing to save, not even a question.
    fireEvent.click(save());
    expect(confirm).not.toHaveBeenCalled();

    fireEvent.change(modalEditor()!, { target: { value: "k = 1\n" } });
    fireEvent.click(save());
    expect(confirm).toHaveBeenCalledWith("💾 저장 + 리로드?");
    await waitFor(() => expect(text(".source-modal .source-save-msg")).toBe(outcome));
    expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: "k = 1\n" }]);
    expect(text(".source-load-err")).toBe(error);
  });

  it("a refresh that fails after a good read: the error inline with no save bar; the dialog keeps the text held and saves it", async () => {
    let reply: () => unknown = () => "x = 1\n";
    fake.on("read_algorithm_source", () => reply()).reply("write_algorithm_source", null);
    await mount();
    await openSource();
    expect(editor()!.value).toBe("x = 1\n");
    fireEvent.change(editor()!, { target: { value: "x = 2\n" } });
    reply = () => {
      throw "stream did not contain valid UTF-8";
    };
    fireEvent.click(toolbar("새로고침"));
    await waitFor(() => expect(text(".source-load-err")).toBe("stream did not contain valid UTF-8"));
    expect(screen.queryByText("💾 저장 + 리로드")).toBeNull();
    fireEvent.click(button("⛶ 크게 보기"));
    expect(modalEditor()!.value).toBe("x = 2\n");
    fireEvent.click(screen.getByText("💾 저장 + 리로드", { selector: ".source-modal-footer button" }));
    await waitFor(() => expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: "x = 2\n" }]));
    fireEvent.click(screen.getAllByText("닫기", { selector: ".source-modal-footer button" })[0]!);
    reply = () => "y = 3\n";
    fireEvent.click(toolbar("새로고침"));
    await waitFor(() => expect(editor()?.value).toBe("y = 3\n"));
    expect(button("💾 저장 + 리로드").disabled).toBe(false);
  });

  it("while a refresh reads the file, the last good read can still be saved from either editor", async () => {
    const reads = fake.defer("read_algorithm_source");
    fake.reply("write_algorithm_source", null);
    await mount();
    fireEvent.click(button("📄 소스 코드 열기"));
    await waitFor(() => expect(reads.count).toBe(1));
    await act(async () => reads.resolve(0, "a\n"));
    fireEvent.click(button("⛶ 크게 보기"));
    fireEvent.change(editor()!, { target: { value: "a\nb\n" } });
    fireEvent.click(toolbar("새로고침"));
    await waitFor(() => expect(reads.count).toBe(2));
    expect(screen.getAllByText("💾 저장 + 리로드").map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false]);
    fireEvent.click(screen.getAllByText("💾 저장 + 리로드")[1]!);
    await waitFor(() => expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: "a\nb\n" }]));
    await act(async () => reads.resolve(1, "c\n"));
    expect([editor()!.value, modalEditor()!.value]).toEqual(["c\n", "c\n"]);
  });

  it("offline: the edited text is saved after the confirmation, with the note", async () => {
    fake.reply("read_algorithm_source", "def k():\n    return 1\n").reply("write_algorithm_source", null);
    await mount();
    await openSource();
    expect(text(".source-offline-note")).toBe("사이드카 미연결 시 파일만 저장");
    fireEvent.change(editor()!, { target: { value: "def k():\n    return 2\n" } });
    fireEvent.click(button("💾 저장 + 리로드"));
    await waitFor(() => expect(text(".source-save-msg")).toBe("✓ 사이드카 미연결 시 파일만 저장"));
    expect(confirm).toHaveBeenCalledWith("💾 저장 + 리로드?");
    expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: "def k():\n    return 2\n" }]);
    expect(button("💾 저장 + 리로드").disabled).toBe(false);
  });

  it("online, from the large editor: saved, reloaded and checked; both editors share the text", async () => {
    const s = await startSidecar({ "/health": { json: HEALTH }, "/reload-algorithm": { json: { ok: true, data: { algorithm_version: "3.0" } } } });
    fake.reply("read_algorithm_source", "a\n").reply("write_algorithm_source", null);
    await mount();
    await waitOnline();
    await openSource();
    fireEvent.click(button("⛶ 크게 보기"));
    fireEvent.change(modalEditor()!, { target: { value: "b\n" } });
    expect(editor()!.value).toBe("b\n");
    fireEvent.click(screen.getAllByText("💾 저장 + 리로드")[1]!);
    await waitFor(() => expect(text(".source-modal .source-save-msg")).toBe("✓ v3.0"));
    await waitFor(() => expect(s.requests.filter((r) => r.path === "/health")).toHaveLength(2));
    expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: "b\n" }]);
    expect($(".source-modal .source-offline-note")).toBeNull();
    // Only a click on the dimmed backdrop closes the dialog; the text stays in the inline editor.
    fireEvent.click($(".source-modal")!);
    expect($(".source-modal")).not.toBeNull();
    fireEvent.click($(".source-modal-overlay")!);
    expect($(".source-modal")).toBeNull();
    expect(editor()!.value).toBe("b\n");
  });

  it("a cancelled confirmation writes nothing; a refused write says why and reloads nothing", async () => {
    const s = await startSidecar({ "/health": { json: HEALTH }, "/reload-algorithm": { json: { ok: true, data: { algorithm_version: "3.0" } } } });
    fake.reply("read_algorithm_source", "a\n").refuse("write_algorithm_source", "Permission denied");
    await mount();
    await waitOnline();
    await openSource();
    confirm.mockReturnValueOnce(false);
    fireEvent.click(button("💾 저장 + 리로드"));
    expect(fake.callsOf("write_algorithm_source")).toEqual([]);
    fireEvent.click(button("💾 저장 + 리로드"));
    await waitFor(() => expect(text(".source-save-msg")).toBe("❌ Permission denied"));
    expect(s.requests.some((r) => r.path === "/reload-algorithm")).toBe(false);
  });

  it("closing the inline editor keeps the text; the open button reads the file again", async () => {
    fake.reply("read_algorithm_source", "a\n");
    await mount();
    await openSource();
    fireEvent.change(editor()!, { target: { value: "edited" } });
    fireEvent.click(toolbar("닫기"));
    expect(editor()).toBeNull();
    fireEvent.click(button("📄 소스 코드 열기"));
    await waitFor(() => expect(editor()?.value).toBe("a\n"));
    expect(fake.callsOf("read_algorithm_source")).toHaveLength(2);
  });

  it.each([
    ["\r\n throughout keeps them", "a\r\nb\r\n", "a\r\nb\r\nc\r\n    d"],
    ["\n keeps them", "a\nb\n", "a\nb\nc\n    d"],
    ["mixed breaks become \n", "a\r\nb\n", "a\nb\nc\n    d"],
  ])("line breaks: a file with %s after an edit and a Tab", async (_name, file, saved) => {
    fake.reply("read_algorithm_source", file).reply("write_algorithm_source", null);
    await mount();
    await openSource();
    const area = editor()!;
    fireEvent.change(area, { target: { value: `${area.value}c\nd` } });
    const at = editor()!.value.length - 1;
    editor()!.setSelectionRange(at, at);
    fireEvent.keyDown(editor()!, { key: "Tab" });
    fireEvent.click(button("💾 저장 + 리로드"));
    await waitFor(() => expect(fake.callsOf("write_algorithm_source")).toEqual([{ content: saved }]));
  });

  it.each([
    ["Tab", false],
    ["Shift+Tab", true],
  ])("%s over three selected lines puts four spaces in their place, in either editor", async (_name, shiftKey) => {
    const source = "first\nline one\nline two\nline three\nlast";
    fake.reply("read_algorithm_source", source);
    await mount();
    await openSource();
    fireEvent.click(button("⛶ 크게 보기"));
    for (const get of [editor, modalEditor]) {
      const area = get()!;
      const start = source.indexOf("line one");
      area.focus();
      area.setSelectionRange(start, source.indexOf("last") - 1);
      fireEvent.keyDown(area, { key: "Tab", shiftKey });
      expect(get()!.value).toBe("first\n    \nlast");
      await waitFor(() => expect([get()!.selectionStart, get()!.selectionEnd]).toEqual([start + 4, start + 4]));
      expect(document.activeElement).toBe(get());
      fireEvent.change(get()!, { target: { value: source } });
    }
  });
});
