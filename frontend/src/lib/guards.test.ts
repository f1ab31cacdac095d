import { describe, expect, it } from "vitest";
import { arrayOf, finiteOrNull, formatFixed, isPlainObject, parseJsonObject, textOrNull } from "./guards";

describe("guards", () => {
  it.each<[unknown, boolean]>([
    [{}, true],
    [{ a: 1 }, true],
    [Object.create(null), true],
    [[], false],
    [null, false],
    [5, false],
    ["x", false],
    [new Date(0), false],
  ])("isPlainObject(%j) is %s", (value, expected) => {
    expect(isPlainObject(value)).toBe(expected);
  });

  it.each<[unknown, number, string]>([
    [0.34215, 3, "0.342"],
    [0, 4, "0.0000"],
    [-1.5, 1, "-1.5"],
    [null, 3, "—"],
    [undefined, 3, "—"],
    [NaN, 3, "—"],
    [Infinity, 2, "—"],
    ["0.5", 2, "—"],
    // Huge but finite: the decimals asked for, in exponent form, never the 17-digit shortest form.
    [1e308, 4, "1.0000e+308"],
    [1e308 / 12, 4, "8.3333e+306"],
    [-1e21, 2, "-1.00e+21"],
    [999999999999999900000, 1, "999999999999999868928.0"],
  ])("formatFixed(%j, %d) is %s", (value, digits, expected) => {
    expect(formatFixed(value, digits)).toBe(expected);
  });

  it("reads only plain objects out of JSON text", () => {
    expect(["5", "[]", '"x"', "null", "bad", "", 7, null].map(parseJsonObject)).toEqual([null, null, null, null, null, null, null, null]);
    expect(parseJsonObject('{"thermal_conductivity":0.3}')).toEqual({ thermal_conductivity: 0.3 });
  });

  it("takes finite numbers, texts and typed arrays only", () => {
    expect([1, NaN, "1", null].map(finiteOrNull)).toEqual([1, null, null, null]);
    expect(["a", 1, null].map(textOrNull)).toEqual(["a", null, null]);
    const isNumber = (v: unknown): v is number => typeof v === "number";
    expect(arrayOf([1, 2], isNumber)).toEqual([1, 2]);
    expect(arrayOf([1, "2"], isNumber)).toBeNull();
    expect(arrayOf({ length: 0 }, isNumber)).toBeNull();
  });
});
