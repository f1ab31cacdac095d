fn f() { global::NOPE }
{ const NOPE = 1; }
f()
