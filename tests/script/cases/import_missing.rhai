import "no_such_module" as m;
