// The page's benchmarks. They use the page's own packages, so the project root is frontend/ and
// bare imports resolve from there.
import { fileURLToPath } from "node:url";

const frontend = fileURLToPath(new URL("../../frontend", import.meta.url));
const here = fileURLToPath(new URL(".", import.meta.url));

export default {
  root: frontend,
  resolve: { dedupe: ["react", "react-dom", "@testing-library/react", "@testing-library/dom", "vitest"] },
  server: { fs: { allow: [frontend, here] } },
  test: {
    globals: true,
    environment: "jsdom",
    dir: here,
    benchmark: { include: [`${here}*.bench.{ts,tsx}`] },
  },
};
