import { indentWithTab } from "./source-editing";
import type { AlgorithmSource } from "./useAlgorithmSource";

/** The editor of either view on the shared text; after a failed read, the error in its place. */
export function SourceEditorArea({ source, className }: { source: AlgorithmSource; className: string }) {
  if (source.loadError !== null) return <div className="source-load-err">{source.loadError}</div>;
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
