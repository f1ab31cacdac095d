// A module name that nothing imports is an error when it is reached, as an unknown variable is.
let n = 1;
if n > 5 { nothing::f() }
nothing::f()
