let a = [1];
do_magic(1, a, "s")
