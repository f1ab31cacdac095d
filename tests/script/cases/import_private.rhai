import "helpers" as h;
h::hidden()
