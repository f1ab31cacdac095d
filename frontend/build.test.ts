// @vitest-environment node
// The program embeds the build output as it is, so its shape is part of the page's contract:
// exactly the document, one script module and one stylesheet, the document referring to both.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const here = fileURLToPath(new URL(".", import.meta.url));

describe("page build", () => {
  const out = mkdtempSync(join(tmpdir(), "kalvex-page-"));
  beforeAll(async () => {
    await build({ root: here, logLevel: "silent", build: { outDir: out, emptyOutDir: true } });
  }, 120_000);
  afterAll(() => rmSync(out, { recursive: true, force: true }));

  it("writes the document, one script and one stylesheet, nothing else", () => {
    const files = readdirSync(out, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => join(e.parentPath, e.name).slice(out.length));
    expect(files).toHaveLength(3);
    expect(files).toContain("/index.html");
    const js = files.find((f) => f.endsWith(".js"));
    const css = files.find((f) => f.endsWith(".css"));
    expect(js).toMatch(/^\/assets\/index-[\w-]{8}\.js$/);
    expect(css).toMatch(/^\/assets\/index-[\w-]{8}\.css$/);

    const html = readFileSync(join(out, "index.html"), "utf8");
    expect(html).toBe(
      `<!doctype html>
<html lang="ko">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Kalvex — 열전도도 측정</title>
    <script type="module" crossorigin src="${js}"></script>
    <link rel="stylesheet" crossorigin href="${css}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`,
    );
  });
});

describe("lint", () => {
  const eslint = new ESLint({ cwd: here });
  // Loading the parser and the rules takes a while on a busy machine; do it once, up front.
  beforeAll(async () => {
    await eslint.lintText("export {};", { filePath: join(here, "src/sample.tsx") });
  }, 120_000);
  const problems = async (code: string) => {
    const [result] = await eslint.lintText(code, { filePath: join(here, "src/sample.tsx") });
    return result!.messages.filter((m) => m.ruleId === "no-restricted-syntax").length;
  };

  it.each([
    ["const a = <div dangerouslySetInnerHTML={{ __html: text }} />;"],
    ["const a = createElement('div', { dangerouslySetInnerHTML: { __html: text } });"],
    ["el.innerHTML = text;"],
    ["el.outerHTML = text;"],
    ["el['innerHTML'] = text;"],
    ["el.insertAdjacentHTML('beforeend', text);"],
    ["range.createContextualFragment(text);"],
    ["document.write(text);"],
  ])("refuses %s", async (code) => {
    expect(await problems(`declare const el: HTMLElement, text: string, range: Range, createElement: any;\nexport ${code.startsWith("const") ? code : `const x = () => { ${code} };`}`)).toBe(1);
  });

  it("lets text through as text", async () => {
    expect(await problems("declare const el: HTMLElement, t: string;\nexport const f = () => { el.textContent = t; };\nexport const g = <p>{t}</p>;")).toBe(0);
  });
});
