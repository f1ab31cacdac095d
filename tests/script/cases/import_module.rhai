import "helpers" as h;
[h::checksum([1, 2, 3]), h::VERSION, h::FACTOR, h::scale(10)]
