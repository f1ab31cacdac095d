let secret = 42;
fn peek() { secret }
peek()
