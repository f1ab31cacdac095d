// A method bound to a type is not a function of that name for call style.
fn int.twice() { this * 2 }
twice(4)
