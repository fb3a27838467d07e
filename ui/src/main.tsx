import { render } from "preact";

const root = document.getElementById("root");
if (!root) throw new Error("Application root is missing");
render(<p>Brisvale</p>, root);
