import type { NavigationId } from "../../navigation";

export interface HomePageProps {
  onNavigate: (id: NavigationId) => void;
}

// The home screen's cards come with their own change; until then the screen is empty.
export function HomePage(_props: HomePageProps) {
  return <section className="screen-empty" />;
}
