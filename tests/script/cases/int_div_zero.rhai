let d = 0;
7 / d
