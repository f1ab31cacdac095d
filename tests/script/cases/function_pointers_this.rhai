// Function pointers: from a bare name, called with an object bound to `this`, and closures
// using `this` when called as methods.
fn add_this(x) { this += x; }
fn twice(v) { v * 2 }
let f = add_this;
let x = 42;
x.call(f, 1);
call(x, Fn("add_this"), 10);
let g = twice;
let obj = #{ data: 1, bump: |n| this.data += n, get: || this.data };
obj.bump(5);
let counter = 0;
let inc = || this += 1;
counter.call(inc);
const C = 5;
let h = Fn("twice");
[x, g.call(4), [1, 2].map(twice), type_of(f), f.name, obj.get(), counter, h.call(C),
 is_def_fn("twice", 1), is_def_fn("twice", 2)]
