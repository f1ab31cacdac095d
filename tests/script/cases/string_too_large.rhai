let s = "0123456789abcdef";
loop { s += s; }
