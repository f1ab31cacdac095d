// An import inside a function or a block is seen only there, not by the functions it calls nor
// by the code after it.
fn local() { import "helpers" as h; h::scale(21) }
fn uses_h() { h::scale(1) }
let seen = [local()];
{
  import "helpers" as h;
  seen.push(h::VERSION);
  try { uses_h(); } catch (e) { seen.push(e.message); }
}
try { seen.push(h::VERSION); } catch (e) { seen.push(e.message); }
seen
