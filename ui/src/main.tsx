import React from "react";
import ReactDOM from "react-dom/client";
import App from "./App";
import { CliUpdateOverlay } from "./banners";
import "./styles.css";

const root = document.getElementById("root");
if (!root) throw new Error('mount element "#root" is missing');

ReactDOM.createRoot(root).render(
  <React.StrictMode>
    <App />
    <CliUpdateOverlay />
  </React.StrictMode>,
);
