let x = 1;
x + missing_thing
