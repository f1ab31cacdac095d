import "cycle_b" as b;
fn value() { 1 }
