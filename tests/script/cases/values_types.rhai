// every kind of value has its own type name
[type_of(()), type_of(true), type_of(42), type_of(1.5), type_of('c'), type_of("s"),
 type_of([]), type_of(#{}), type_of(1..2), type_of(1..=2), type_of(Fn("f")), type_of(|| 1)]
