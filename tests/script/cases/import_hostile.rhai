import "../escape" as m;
