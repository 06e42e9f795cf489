import { StartPage } from "../screens/StartPage";

/** The root component; the screens that follow sign-in replace the start page. */
export function App() {
  return <StartPage />;
}
