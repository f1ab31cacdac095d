// A function called with `!` reads and changes the caller's variables; its own stay its own.
fn bump(by) { total += by; let local = 1; local }
fn peek() { is_def_var("total") }
let total = 10;
let r = bump!(5);
bump!(2);
[total, r, peek!(), peek(), is_def_var("total"), is_def_var("nothing")]
