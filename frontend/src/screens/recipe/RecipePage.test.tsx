import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge/bridge";
import { fakeDownloads, type FakeDownloads } from "../../test-support/fake-downloads";
import { renderWithProviders } from "../../test-support/render";
import { RecipeBackend } from "./recipe-backend";
import { RecipePage } from "./RecipePage";

const DEFAULT_JSON =
  '{"wire_resistance_ohm_per_m":50,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":1020,"warmup_minutes":30}';

let backend: RecipeBackend;
let downloads: FakeDownloads;

beforeEach(() => {
  backend = new RecipeBackend();
  setTransport(backend);
  downloads = fakeDownloads(backend);
});
afterEach(() => {
  vi.useRealTimers();
});

async function mount() {
  const view = renderWithProviders(<RecipePage />);
  await waitFor(() => expect(view.container.querySelectorAll(".recipe-item").length).toBeGreaterThan(0));
  return view;
}

const items = () => [...document.querySelectorAll<HTMLElement>(".recipe-item")];
const itemNames = () => items().map((i) => i.querySelector(".recipe-item-name > span")!.textContent);
const itemNamed = (name: string) => items().find((i) => i.querySelector(".recipe-item-name > span")!.textContent === name)!;
const formTitle = () => document.querySelector(".recipe-form > h2")?.textContent ?? null;
const formMessage = () => document.querySelector(".form-msg")?.textContent ?? null;
const formMessageIsError = () => document.querySelector(".form-msg")?.classList.contains("msg-error") ?? null;
const buttonTexts = (root: ParentNode) => [...root.querySelectorAll("button")].map((b) => b.textContent);
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const PARAM_LABELS = ["와이어 저항 (Ω/m)", "측정 전류 (mA)", "측정 시간 (초)", "샘플링 속도 (Hz)", "워밍업 시간 (분)"];
const PARAM_KEYS = ["wire_resistance_ohm_per_m", "measurement_duration_sec", "sample_rate_hz", "current_ma", "warmup_minutes"];
const paramValues = () => PARAM_LABELS.map((l) => field(l).value);
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const click = (text: string, root: HTMLElement = document.body) => fireEvent.click(within(root).getByText(text));

async function save() {
  await act(async () => {
    click("저장");
  });
}

async function choose(file: File, outcome: string | RegExp = /^JSON /) {
  const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
  });
  // The file is read in the background: every import ends in a message on the form. A test that
  // chooses again while a message still shows names the outcome it waits for.
  await waitFor(() => expect(formMessage()).toMatch(outcome));
}

// jsdom's Blob has no text(); the page reads files the same way.
function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.readAsText(blob);
  });
}

const jsonFile = (text: string, name = "r.json") => new File([text], name, { type: "application/json" });

/** A file whose params hold one key nested so that arrays and objects reach `depth` levels in all. */
const nestedFile = (depth: number) => `{"params":{"current_ma":520,"deep":${"[".repeat(depth - 2)}1${"]".repeat(depth - 2)}}}`;

describe("RecipePage list and form", () => {
  it("a fresh database: the default first with its badge and no buttons, viewed only; the six others with export and delete", async () => {
    await mount();
    expect(items()).toHaveLength(7);
    const [first, ...others] = items();
    expect(first!.querySelector(".default-badge")!.textContent).toBe("기본");
    expect(first!.querySelector(".recipe-item-meta")!.textContent).toBe("THW");
    expect(buttonTexts(first!)).toEqual([]);
    for (const item of others) {
      expect(item.querySelector(".default-badge")).toBeNull();
      expect(buttonTexts(item)).toEqual(["내보내기", "삭제"]);
    }

    fireEvent.click(first!);
    expect(formTitle()).toBe("레시피 편집");
    expect(first!.classList.contains("selected")).toBe(true);
    expect(field("레시피 이름").value).toBe("기본 THW 레시피");
    expect(paramValues()).toEqual(["50", "1020", "5", "100", "30"]);
    expect(buttonTexts(document.querySelector(".form-actions")!)).toEqual(["취소"]);

    fireEvent.click(items()[1]!);
    expect(buttonTexts(document.querySelector(".form-actions")!)).toEqual(["저장", "취소", "JSON 내보내기"]);
    expect(items()[0]!.classList.contains("selected")).toBe(false);
    click("취소");
    expect(formTitle()).toBeNull();
    expect(screen.getByText("← 레시피를 선택하거나 새로 만드세요")).toBeTruthy();
  });

  it("a new recipe is sent with its name trimmed and an empty description as null, and lists after the default", async () => {
    await mount();
    click("+ 새 레시피");
    expect(formTitle()).toBe("새 레시피");
    expect(paramValues()).toEqual(["50", "1020", "5", "100", "30"]);
    type("레시피 이름", "   에폭시 표준  ");
    type("설명 (선택)", "   ");
    await save();
    expect(backend.callsOf("create_recipe")).toEqual([{ name: "에폭시 표준", description: null, recipeJson: DEFAULT_JSON }]);
    await waitFor(() => expect(itemNames()[1]).toBe("에폭시 표준"));
    expect(itemNames()[0]).toBe("기본 THW 레시피");
    expect(formTitle()).toBeNull();
    expect(formMessage()).toBe("저장 완료");
  });

  it("an empty name sends nothing; a failed save keeps the form and its values and reloads the list", async () => {
    await mount();
    click("+ 새 레시피");
    type("레시피 이름", "  ");
    await save();
    expect(formMessage()).toBe("레시피 이름을 입력하세요.");
    expect(formMessageIsError()).toBe(true);
    expect(backend.callsOf("create_recipe")).toEqual([]);

    fireEvent.click(itemNamed("액체·젤 시료"));
    type("설명 (선택)", " 새 설명 ");
    backend.refuse("update_recipe", "database is locked");
    const lists = backend.callsOf("list_recipes").length;
    await save();
    expect(formMessage()).toBe("오류: database is locked");
    expect(formTitle()).toBe("레시피 편집");
    expect(field("설명 (선택)").value).toBe(" 새 설명 ");
    expect(backend.callsOf("update_recipe")[0]).toMatchObject({ id: "recipe-liquid", name: "액체·젤 시료", description: "새 설명" });
    expect(backend.callsOf("list_recipes").length).toBe(lists + 1);
  });

  it("an emptied current is stored as null and reopens empty; 2.5 in the duration field keeps 2", async () => {
    await mount();
    fireEvent.click(itemNamed("박막·코팅 시료"));
    type("측정 전류 (mA)", "");
    type("측정 시간 (초)", "2.5");
    expect(field("측정 시간 (초)").value).toBe("2");
    type("와이어 저항 (Ω/m)", "0.25");
    await save();
    expect(JSON.parse(backend.find("recipe-film")!.recipe_json)).toEqual({
      wire_resistance_ohm_per_m: 0.25,
      measurement_duration_sec: 2,
      sample_rate_hz: 200,
      current_ma: null,
      warmup_minutes: 30,
    });
    await waitFor(() => expect(backend.callsOf("list_recipes").length).toBe(2));
    fireEvent.click(itemNamed("박막·코팅 시료"));
    expect(paramValues()).toEqual(["0.25", "", "2", "200", "30"]);
  });

  // Another program or a hand edit may have stored anything under a known key: the form shows
  // what a number field can show of it, and a save and an export give it back as it was stored.
  it.each<[string, string, string]>([
    ["a number written as text", '"520"', "520"],
    ["a text that is no number", '"lots"', ""],
    ["a boolean", "true", ""],
    ["null", "null", ""],
    ["an object", '{"value":520}', ""],
  ])("a stored current that is %s: shown as a number field can, exported and saved as stored", async (_name, stored, shown) => {
    backend.insert("recipe-odd", "Odd", null, `{"current_ma":${stored},"sample_rate_hz":"fast","probe":{"id":3},"__proto__":{"x":1}}`);
    const asStored = `{"wire_resistance_ohm_per_m":50,"measurement_duration_sec":5,"sample_rate_hz":"fast","current_ma":${stored},"warmup_minutes":30,"probe":{"id":3},"__proto__":{"x":1}}`;
    await mount();
    fireEvent.click(itemNamed("Odd"));
    expect(paramValues()).toEqual(["50", shown, "5", "", "30"]);
    expect(field("설명 (선택)").value).toBe("");
    await act(async () => {
      click("JSON 내보내기");
    });
    const file = JSON.parse(await blobText(downloads.handed[0]!.blob!)) as { params: unknown };
    expect(JSON.stringify(file.params)).toBe(asStored);
    await save();
    expect(backend.find("recipe-odd")!.recipe_json).toBe(asStored);
  });

  it("a stored text in a field the user changes becomes the number typed, the other fields stay as stored", async () => {
    backend.insert("recipe-odd", "Odd", null, '{"current_ma":"520","warmup_minutes":"half an hour"}');
    await mount();
    fireEvent.click(itemNamed("Odd"));
    type("측정 전류 (mA)", "600");
    await save();
    expect(backend.find("recipe-odd")!.recipe_json).toBe(
      '{"wire_resistance_ohm_per_m":50,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":600,"warmup_minutes":"half an hour"}',
    );
  });

  it("a stored params text that cannot be written out again: the save fails and says so, nothing is sent", async () => {
    // Another program may have stored it; the engine parses it, but writing it out overflows.
    backend.insert("recipe-deep", "Deep", null, nestedFile(100_000).slice('{"params":'.length, -1));
    await mount();
    fireEvent.click(itemNamed("Deep"));
    expect(field("측정 전류 (mA)").value).toBe("520");
    vi.useFakeTimers();
    await save();
    expect(formMessage()).toMatch(/^오류: \S/);
    expect(formTitle()).toBe("레시피 편집");
    expect(backend.callsOf("update_recipe")).toEqual([]);
    expect((screen.getByText("저장") as HTMLButtonElement).disabled).toBe(false);
    // Shown as long as a refusal of the back end is.
    act(() => vi.advanceTimersByTime(2000));
    expect(formMessage()).toBeNull();
  });

  it("a save pending in the back end cannot be sent twice", async () => {
    await mount();
    const creates = backend.defer("create_recipe");
    click("+ 새 레시피");
    type("레시피 이름", "Once");
    await save();
    await save();
    expect(creates.count).toBe(1);
    expect((screen.getByText("저장") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => creates.resolve(0, "recipe-x"));
    expect(formMessage()).toBe("저장 완료");
  });

  it("a name that looks like markup shows as text", async () => {
    backend.insert("recipe-x", "<img src=x onerror=alert(1)>", "<b>b</b>", DEFAULT_JSON);
    await mount();
    expect(itemNames()).toContain("<img src=x onerror=alert(1)>");
    expect(document.querySelector(".recipe-list img")).toBeNull();
  });
});

describe("RecipePage messages", () => {
  beforeEach(() => vi.useFakeTimers());
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  /** The form message reads `text` until `ms` from now and is gone at `ms`. */
  async function shownUntil(text: string, ms: number) {
    expect(formMessage()).toBe(text);
    await advance(ms - 1);
    expect(formMessage()).toBe(text);
    await advance(1);
    expect(formMessage()).toBeNull();
  }

  it("a save's message clears 2000 ms after the request ended, not after the click", async () => {
    renderWithProviders(<RecipePage />);
    await advance(0);
    const creates = backend.defer("create_recipe");
    click("+ 새 레시피");
    type("레시피 이름", "A");
    await save();
    await advance(5000);
    expect(creates.count).toBe(1);
    await act(async () => creates.resolve(0, "recipe-a"));
    await shownUntil("저장 완료", 2000);
  });

  it("2000 ms after a save ended the form message is cleared, whatever it shows by then; each save clears so", async () => {
    renderWithProviders(<RecipePage />);
    await advance(0);
    // A saved message followed by an empty-name warning: the save's clearing takes the warning.
    click("+ 새 레시피");
    type("레시피 이름", "B");
    await save();
    await advance(1000);
    click("+ 새 레시피");
    await save();
    await shownUntil("레시피 이름을 입력하세요.", 1000);

    // Two refused saves 1500 ms apart: the first one's clearing takes the second message, and the
    // second one's own clearing, 1500 ms later, takes what shows then.
    fireEvent.click(itemNamed("B"));
    backend.refuse("update_recipe", "first");
    await save();
    expect(formMessage()).toBe("오류: first");
    await advance(1500);
    backend.refuse("update_recipe", "second");
    await save();
    await shownUntil("오류: second", 500);
    type("레시피 이름", "");
    await save();
    await shownUntil("레시피 이름을 입력하세요.", 1500);

    // Once every clearing has come, a message stays.
    await save();
    await advance(60_000);
    expect(formMessage()).toBe("레시피 이름을 입력하세요.");
  });
});

describe("RecipePage export", () => {
  it("a download named after the recipe with its stored description and all five params", async () => {
    backend.insert("recipe-two", "Epoxy  \t standard run", null, '{"current_ma":700,"extra":"kept"}');
    await mount();
    await act(async () => {
      fireEvent.click(within(itemNamed("Epoxy  \t standard run")).getByText("내보내기"));
    });
    expect(formTitle()).toBeNull();
    expect(downloads.names()).toEqual(["Epoxy_standard_run.json"]);
    const blob = downloads.handed[0]!.blob!;
    expect(blob.type).toBe("application/json");
    const text = await blobText(blob);
    expect(text).toBe(
      JSON.stringify(
        {
          name: "Epoxy  \t standard run",
          description: null,
          params: {
            wire_resistance_ohm_per_m: 50,
            measurement_duration_sec: 5,
            sample_rate_hz: 100,
            current_ma: 700,
            warmup_minutes: 30,
            extra: "kept",
          },
        },
        null,
        2,
      ),
    );
  });

  it("a slash in the name stays part of the file name", async () => {
    // The web view keeps only what follows the last "/" of a download's name.
    backend.insert("recipe-two", "Epoxy 50/50 mix", null, "{}");
    await mount();
    await act(async () => {
      fireEvent.click(within(itemNamed("Epoxy 50/50 mix")).getByText("내보내기"));
    });
    expect(downloads.names()).toEqual(["Epoxy_50_50_mix.json"]);
    expect(JSON.parse(await blobText(downloads.handed[0]!.blob!)).name).toBe("Epoxy 50/50 mix");
  });

  it("the form's export gives the stored recipe, not the unsaved edits", async () => {
    await mount();
    fireEvent.click(itemNamed("정밀 측정 (장시간·고해상도)"));
    type("레시피 이름", "changed");
    type("측정 전류 (mA)", "5");
    await act(async () => {
      click("JSON 내보내기");
    });
    expect(downloads.handed[0]!.name).toBe("정밀_측정_(장시간·고해상도).json");
    const file = JSON.parse(await blobText(downloads.handed[0]!.blob!));
    expect(file.name).toBe("정밀 측정 (장시간·고해상도)");
    expect(file.description).toBe("λ 범위 무관.");
    expect(file.params.current_ma).toBe(1020);
    expect(field("레시피 이름").value).toBe("changed");
  });
  it("a saved export says nothing; one the window could not save says why, once it has given up", async () => {
    backend.insert("recipe-two", "Epoxy", null, "{}");
    downloads.hold = true;
    await mount();
    await act(async () => {
      fireEvent.click(within(itemNamed("Epoxy")).getByText("내보내기"));
    });
    expect(downloads.names()).toEqual(["Epoxy.json"]);
    await act(async () => downloads.end(0));
    expect(formMessage()).toBeNull();

    fireEvent.click(itemNamed("Epoxy"));
    await act(async () => {
      click("JSON 내보내기");
    });
    expect(formMessage()).toBeNull();
    await act(async () => downloads.end(1, "cannot create a file in /home/u/Downloads: Permission denied"));
    expect(formMessage()).toBe("JSON 내보내기 실패: cannot create a file in /home/u/Downloads: Permission denied");
    expect(formMessageIsError()).toBe(true);
    expect(formTitle()).toBe("레시피 편집");

    // A later export that is saved leaves the failure as it was shown.
    await act(async () => {
      click("JSON 내보내기");
    });
    await act(async () => downloads.end(2));
    expect(formMessage()).toBe("JSON 내보내기 실패: cannot create a file in /home/u/Downloads: Permission denied");
  });
});

describe("RecipePage import", () => {
  const DEFAULTS = ["50", "1020", "5", "100", "30"];
  it.each<[string, string, { name: string; description: string; params: string[] } | null]>([
    ["not JSON", "{name: oops", null],
    ["JSON null", "null", null],
    ["a number", "5", { name: "가져온 레시피", description: "", params: DEFAULTS }],
    ["only a current", '{"params":{"current_ma":520}}', { name: "가져온 레시피", description: "", params: ["50", "520", "5", "100", "30"] }],
    ["a name that is not a text", '{"name":7,"description":{"a":1}}', { name: "가져온 레시피", description: "", params: DEFAULTS }],
    // A text or an array would otherwise spread its index keys into the recipe.
    ["params as a text", '{"name":"T","params":"abc"}', { name: "T", description: "", params: DEFAULTS }],
    ["params as an array", '{"params":[1,2,3]}', { name: "가져온 레시피", description: "", params: DEFAULTS }],
    // Each replaces its default: a number written as text shows as that number, the others empty.
    [
      "params with text, boolean, null and non-finite values",
      '{"params":{"current_ma":"520","sample_rate_hz":true,"warmup_minutes":null,"measurement_duration_sec":1e999}}',
      { name: "가져온 레시피", description: "", params: ["50", "520", "", "", ""] },
    ],
    ["a whole file", '{"name":"N","description":"D","params":{"wire_resistance_ohm_per_m":75.5}}', { name: "N", description: "D", params: ["75.5", "1020", "5", "100", "30"] }],
    // Parsed, such params could not be written out again: the save would fail.
    ["params nested 100,000 levels deep", nestedFile(100_000), null],
    ["nested one level too deep", nestedFile(513), null],
    ["brackets inside texts do not count", `{"name":"${"[{".repeat(600)}","params":{"current_ma":520}}`, { name: "[{".repeat(600), description: "", params: ["50", "520", "5", "100", "30"] }],
  ])("%s", async (_name, text, expected) => {
    await mount();
    await choose(jsonFile(text));
    if (expected === null) {
      expect(formTitle()).toBeNull();
      expect(formMessage()).toBe("JSON 파싱 오류");
      return;
    }
    expect(formTitle()).toBe("새 레시피");
    expect(formMessage()).toBe("JSON 불러옴 — 저장 버튼으로 확정하세요");
    expect(field("레시피 이름").value).toBe(expected.name);
    expect(field("설명 (선택)").value).toBe(expected.description);
    expect(paramValues()).toEqual(expected.params);
    await save();
    const sent = backend.callsOf("create_recipe");
    expect(sent).toHaveLength(1);
    expect(sent[0]!.name).toBe(expected.name);
    expect(Object.keys(JSON.parse(sent[0]!.recipeJson as string))).toEqual(PARAM_KEYS);
  });

  it("a file over 1 MiB is refused unread as too large; a bad file leaves an open form as it was", async () => {
    const read = vi.spyOn(FileReader.prototype, "readAsText");
    await mount();
    fireEvent.click(itemNamed("액체·젤 시료"));
    type("레시피 이름", "edited");
    const big = jsonFile(`{"name":"big","pad":"${"x".repeat(1024 * 1024 - 22)}"}`);
    expect(big.size).toBe(1024 * 1024 + 1);
    await choose(big, "파일이 너무 큽니다 (최대 1 MiB)");
    expect(read).not.toHaveBeenCalled();
    expect(formMessage()).toBe("파일이 너무 큽니다 (최대 1 MiB)");
    expect(formMessageIsError()).toBe(true);
    expect(formTitle()).toBe("레시피 편집");
    expect(field("레시피 이름").value).toBe("edited");
    await choose(jsonFile(nestedFile(100_000)), "JSON 파싱 오류");
    expect(field("레시피 이름").value).toBe("edited");
    // Exactly 1 MiB is still read.
    await choose(jsonFile(`{"name":"at the limit","pad":"${"x".repeat(1024 * 1024 - 32)}"}`), "JSON 불러옴 — 저장 버튼으로 확정하세요");
    expect(read).toHaveBeenCalledTimes(2);
    expect(field("레시피 이름").value).toBe("at the limit");
  });

  it("a file nested as deep as is taken imports and saves with its nesting intact", async () => {
    await mount();
    await choose(jsonFile(nestedFile(512)));
    expect(formMessage()).toBe("JSON 불러옴 — 저장 버튼으로 확정하세요");
    expect(field("측정 전류 (mA)").value).toBe("520");
    await save();
    const sent = JSON.parse(backend.callsOf("create_recipe")[0]!.recipeJson as string) as Record<string, unknown>;
    expect(JSON.stringify(sent.deep)).toBe(`${"[".repeat(510)}1${"]".repeat(510)}`);
    expect(formMessage()).toBe("저장 완료");
  });

  it("the too-large text in English", async () => {
    window.localStorage.setItem("kalvex_lang", "en");
    await mount();
    await choose(jsonFile("x".repeat(2 * 1024 * 1024)), "File too large (1 MiB at most)");
    expect(formMessage()).toBe("File too large (1 MiB at most)");
    expect(formMessageIsError()).toBe(true);
    expect(formTitle()).toBeNull();
  });

  it("import while a recipe is open, then save: a new recipe, the open one unchanged; unknown keys kept", async () => {
    await mount();
    fireEvent.click(itemNamed("고열전도 시료 (금속·흑연복합재)"));
    const before = { ...backend.find("recipe-high-k")! };
    await choose(jsonFile('{"name":"From file","params":{"current_ma":900,"probe":"B"}}'));
    expect(document.querySelector(".recipe-item.selected")).toBeNull();
    expect(buttonTexts(document.querySelector(".form-actions")!)).toEqual(["저장", "취소"]);
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    expect(input.value).toBe("");
    await save();
    expect(backend.callsOf("update_recipe")).toEqual([]);
    expect(backend.callsOf("create_recipe")).toEqual([
      {
        name: "From file",
        description: null,
        recipeJson:
          '{"wire_resistance_ohm_per_m":50,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":900,"warmup_minutes":30,"probe":"B"}',
      },
    ]);
    expect(backend.find("recipe-high-k")).toEqual(before);
  });
});

describe("RecipePage delete", () => {
  it("asks first; deleting the open recipe closes the form, deleting another leaves it", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await mount();
    fireEvent.click(itemNamed("액체·젤 시료"));
    fireEvent.click(within(itemNamed("박막·코팅 시료")).getByText("삭제"));
    expect(confirm).toHaveBeenCalledWith("이 레시피를 삭제할까요?");
    expect(backend.callsOf("delete_recipe")).toEqual([]);

    confirm.mockReturnValue(true);
    await act(async () => {
      fireEvent.click(within(itemNamed("박막·코팅 시료")).getByText("삭제"));
    });
    await waitFor(() => expect(itemNames()).not.toContain("박막·코팅 시료"));
    expect(field("레시피 이름").value).toBe("액체·젤 시료");
    expect(document.querySelector(".recipe-item.selected")!.textContent).toContain("액체·젤 시료");

    await act(async () => {
      fireEvent.click(within(itemNamed("액체·젤 시료")).getByText("삭제"));
    });
    await waitFor(() => expect(itemNames()).not.toContain("액체·젤 시료"));
    expect(formTitle()).toBeNull();
    expect(backend.callsOf("delete_recipe")).toEqual([{ id: "recipe-film" }, { id: "recipe-liquid" }]);
  });

  it("a refused deletion goes to the console only, and the list is read again", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    backend.refuse("delete_recipe", "disk I/O error");
    await mount();
    await act(async () => {
      fireEvent.click(within(itemNamed("액체·젤 시료")).getByText("삭제"));
    });
    await waitFor(() => expect(backend.callsOf("list_recipes")).toHaveLength(2));
    expect(log).toHaveBeenCalledWith("delete_recipe", "disk I/O error");
    expect(formMessage()).toBeNull();
    expect(itemNames()).toContain("액체·젤 시료");
  });

  it("a slow list reply from before a deletion does not bring the deleted recipe back", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    await mount();
    const lists = backend.defer("list_recipes");
    click("+ 새 레시피");
    type("레시피 이름", "N");
    await save();
    const beforeDelete = backend.list();
    await act(async () => {
      fireEvent.click(within(itemNamed("액체·젤 시료")).getByText("삭제"));
    });
    await waitFor(() => expect(lists.count).toBe(2));
    await act(async () => lists.resolve(1, backend.list()));
    await act(async () => lists.resolve(0, beforeDelete));
    expect(itemNames()).toContain("N");
    expect(itemNames()).not.toContain("액체·젤 시료");
  });

  it("a list that cannot be read shows empty, and so does a reply that is not a list", async () => {
    backend.refuse("list_recipes", "no such table: recipes");
    const view = renderWithProviders(<RecipePage />);
    await act(async () => {});
    expect(items()).toEqual([]);
    view.unmount();
    backend.reply("list_recipes", { not: "a list" });
    renderWithProviders(<RecipePage />);
    await act(async () => {});
    expect(items()).toEqual([]);
    expect(screen.getByText("← 레시피를 선택하거나 새로 만드세요")).toBeTruthy();
  });
});
