import { createRoot } from "react-dom/client";
import { AppShell } from "./AppShell";
import { installLinkOpener } from "./bridge/links";
import "./styles.css";

installLinkOpener(document);

const root = document.getElementById("root");
if (root) createRoot(root).render(<AppShell />);
