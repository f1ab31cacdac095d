import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

// Texts from outside the page (stored names, notes, sidecar and cloud replies, error texts) are
// only ever shown as text. Every way of handing a string to the HTML parser is refused here, so
// none can slip in through a later change.
export const htmlInjectionSelectors = [
  {
    selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
    message: "Render text as React children; never insert HTML.",
  },
  {
    selector: "Property[key.name='dangerouslySetInnerHTML']",
    message: "Render text as React children; never insert HTML.",
  },
  {
    selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
    message: "Use textContent or React children; never insert HTML.",
  },
  {
    selector: "MemberExpression[computed=true][property.value=/^(innerHTML|outerHTML|dangerouslySetInnerHTML)$/]",
    message: "Use textContent or React children; never insert HTML.",
  },
  {
    selector: "CallExpression[callee.property.name=/^(insertAdjacentHTML|createContextualFragment)$/]",
    message: "Never hand strings to the HTML parser.",
  },
  {
    selector: "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]",
    message: "Never hand strings to the HTML parser.",
  },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "no-restricted-syntax": ["error", ...htmlInjectionSelectors],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
);
