// Timestamps: the time elapsed since one, differences in seconds, and moving one by seconds.
let start = timestamp();
let later = start + 1.5;
let moved = start;
moved += 2;
moved -= 0.5;
let t = timestamp();
[type_of(start), later - start, start - later, moved - start, start < later, later > start, start == start,
 start != later, t - start >= 0.0, start.elapsed >= 0.0, type_of(elapsed(start)), (start + 1) - 1 == start]
