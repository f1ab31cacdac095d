fn f() { this + 1 }
f()
