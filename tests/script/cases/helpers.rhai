// A module shared by the import cases.
export const VERSION = 3;
let factor = 2;
export factor as FACTOR;
fn checksum(bytes) { let s = 0; for b in bytes { s = (s + b) & 0xff; } s }
fn scale(x) { x * 2 }
private fn hidden() { 0 }
