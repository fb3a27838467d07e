import { render } from "preact";
import { App } from "./frame/App";
import { isDesktopShell } from "./shell/bridge";
import "./styles.css";

const root = document.getElementById("root");
if (!root) throw new Error("Application root is missing");
render(<App shell={isDesktopShell()} />, root);
