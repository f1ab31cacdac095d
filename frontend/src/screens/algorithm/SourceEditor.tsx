import { indentWithTab } from "./source-editing";
import type { AlgorithmSource } from "./useAlgorithmSource";

/** The editor of either view on the shared text (empty while there is none). */
export function SourceEditor({ source, className }: { source: AlgorithmSource; className: string }) {
  return (
    <textarea
      className={className}
      value={source.text ?? ""}
      onChange={(e) => source.setText(e.target.value)}
      onKeyDown={(e) => indentWithTab(e, source.setText)}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
    />
  );
}
