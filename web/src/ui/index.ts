export { ScreenFrame, Card } from "./layout";
