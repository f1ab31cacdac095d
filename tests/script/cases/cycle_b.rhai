import "cycle_a" as a;
fn value() { 2 }
