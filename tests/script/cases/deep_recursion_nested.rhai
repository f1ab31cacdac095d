// every call nests deep expressions: the call bound, not the stack, ends it
fn down(n) { if n < 0 { 0 } else { 1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (1 + (down(n + 1))))))))))))))))))))))))))))) } }
down(0)
