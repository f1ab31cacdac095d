// the limits cannot be caught by the script
fn down(n) { down(n + 1) }
try { down(0); } catch (e) { "caught" }
