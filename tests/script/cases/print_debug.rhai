print("discarded");
debug([1, 2]);
let s = [1, "a", 'c', 1.0].to_debug();
s
