// Integer cases are looked up before ranges, so one may not follow a range case.
switch 5 { 1..3 => "low", 5 => "five", _ => "other" }
