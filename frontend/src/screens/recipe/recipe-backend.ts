// A fake back end for the recipe screen's tests: the four recipe commands keep a store that
// starts as a fresh database does (the seven seeds) and follow the real rules: soft deletes,
// the default recipe never changed or deleted, defaults first and then newest first.
import { FakeTransport } from "../../bridge/fake-transport";
import type { Recipe } from "./recipes";

const params = (wire: string, sec: number, hz: number, ma: string, warm: string) =>
  `{"wire_resistance_ohm_per_m":${wire},"measurement_duration_sec":${sec},"sample_rate_hz":${hz},"current_ma":${ma},"warmup_minutes":${warm}}`;

const SEEDS: [string, string, string, string][] = [
  ["default-thw", "기본 THW 레시피", "일반적인 고체 시료 표준 측정 설정", params("50.0", 5, 100, "1020.0", "30.0")],
  ["recipe-low-k", "저열전도 시료 (에어로겔·고분자폼)", "λ ≈ 0.01~0.1 W/m·K.", params("50.0", 5, 100, "520.0", "45.0")],
  ["recipe-mid-k", "중열전도 시료 (목재·에폭시·세라믹)", "λ ≈ 0.1~2.0 W/m·K.", params("50.0", 5, 100, "1020.0", "30.0")],
  ["recipe-high-k", "고열전도 시료 (금속·흑연복합재)", "λ ≈ 5~50 W/m·K.", params("50.0", 3, 200, "2040.0", "20.0")],
  ["recipe-precision", "정밀 측정 (장시간·고해상도)", "λ 범위 무관.", params("50.0", 10, 200, "1020.0", "60.0")],
  ["recipe-liquid", "액체·젤 시료", "λ ≈ 0.1~0.7 W/m·K.", params("50.0", 2, 200, "800.0", "10.0")],
  ["recipe-film", "박막·코팅 시료", "λ ≈ 0.1~5.0 W/m·K.", params("100.0", 3, 200, "760.0", "30.0")],
];

interface Row extends Recipe {
  deleted: boolean;
  order: number;
}

export class RecipeBackend extends FakeTransport {
  readonly rows: Row[] = [];
  private nextOrder = 0;
  private nextId = 1;

  constructor() {
    super();
    for (const [id, name, description, json] of SEEDS) this.insert(id, name, description, json, id === "default-thw");
    this.on("list_recipes", () => this.list())
      .on("create_recipe", (args) => {
        const id = `recipe-${this.nextId++}`;
        this.insert(id, args.name as string, args.description as string | null, args.recipeJson as string, false);
        return id;
      })
      .on("update_recipe", (args) => {
        const row = this.find(args.id as string);
        if (row && !row.is_default) {
          row.name = args.name as string;
          row.description = args.description as string | null;
          row.recipe_json = args.recipeJson as string;
        }
        return null;
      })
      .on("delete_recipe", (args) => {
        const row = this.find(args.id as string);
        if (row && !row.is_default) row.deleted = true;
        return null;
      });
  }

  /** What list_recipes replies now. */
  list(): Recipe[] {
    return this.rows
      .filter((r) => !r.deleted)
      .sort((a, b) => Number(b.is_default) - Number(a.is_default) || b.order - a.order)
      .map(({ deleted: _deleted, order: _order, ...recipe }) => recipe);
  }

  find(id: string): Row | undefined {
    return this.rows.find((r) => r.id === id);
  }

  /** Adds a stored recipe as another program version or a hand edit might have left it. */
  insert(id: string, name: string, description: string | null, recipeJson: string, isDefault = false): void {
    this.rows.push({
      id,
      name,
      description,
      measurement_method: "THW",
      recipe_json: recipeJson,
      is_default: isDefault,
      created_at: "2026-01-01 00:00:00",
      updated_at: "2026-01-01 00:00:00",
      deleted: false,
      order: this.nextOrder++,
    });
  }
}
