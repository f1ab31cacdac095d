// the host's bytes arrive as `buffer`, an array of integers the script may change
let first = buffer[0];
buffer[0] = 0;
buffer.push(7);
#{ first: first, now: buffer, sum: buffer.reduce(|a, b| a + b, 0) }
