// top-level constants reach functions through global::, trailing commas are allowed
const SYNC = 0xAA;
const SCALE = 100.0;
fn is_sync(b,) { b == global::SYNC }
fn scaled(raw) { raw / global::SCALE }
let plain = |a, b,| a + b;
[is_sync(0xAA), is_sync(1), scaled(2534), plain.call(1, 2), is_def_fn("scaled", 1), is_def_fn("scaled", 2)]
