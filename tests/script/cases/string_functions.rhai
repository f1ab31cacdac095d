let s = "  Hello, World  ";
s.trim();
let t = "a-b-c";
t.replace("-", "+");
let u = "héllo wörld";
[s, s.len(), t, u.len(), u.sub_string(1, 4), u.sub_string(6), u.split(" "), "a,b,,c".split(","),
 u.contains("wör"), u.contains('h'), u.starts_with("hé"), u.ends_with("ld"), u.index_of("wö"),
 u.index_of("zz"), "MiXed".to_upper(), "MiXed".to_lower(), "abc".chars(), 42.to_string(),
 1.5.to_string(), "x" + 1 + 2.5 + true, 'a' + 'b', "n=" + (), "é".bytes()]
