// A message shown at the end of a scrolling form can appear below what the user sees (a small
// window, a long form): the user presses a button and nothing seems to happen. The element that
// carries the message is brought into view each time the message changes.
import { useEffect, useRef } from "react";

/** A ref for the element that shows `shown`; whenever `shown` changes to a value (not null),
 *  the element is scrolled into view within its scrolling areas, as little as needed. */
export function useScrollIntoView<T extends Element>(shown: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (shown === null || shown === undefined) return;
    // Absent from some page environments (the test DOM); there the element simply stays put.
    ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [shown]);
  return ref;
}
