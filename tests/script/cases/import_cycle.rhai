import "cycle_a" as a;
a::value()
